#pragma once

// Test pictures the benchmarks make for themselves.

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>  // jpeglib.h needs FILE first
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <jpeglib.h>

#include <openssl/evp.h>

#include "direct_sql.hpp"

namespace vistrelle::bench {

using Bytes = std::vector<uint8_t>;

// Something like a drawing: smooth shading, hard-edged shapes and a little grain, so neither the
// encoder nor the PNG coder meets a trivially flat or a purely random picture.
inline uint8_t shade(int x, int y, int c, uint32_t& seed) {
  seed = seed * 1664525u + 1013904223u;
  const double v = 128 + 90 * std::sin(x * 0.01 + c) * std::cos(y * 0.013 - c) +
                   (((x / 97 + y / 61) % 5 == 0) ? 60 : 0);
  return uint8_t(std::clamp(v + int(seed >> 29) - 4, 0.0, 255.0));
}

inline Bytes makePng(int width, int height) {
  Bytes pixels(size_t(width) * height * 4);
  uint32_t seed = 1;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* p = &pixels[(size_t(y) * width + x) * 4];
      for (int c = 0; c < 3; ++c) p[c] = shade(x, y, c, seed);
      // A soft transparent border around an opaque middle.
      const int edge = std::min({x, y, width - 1 - x, height - 1 - y});
      p[3] = uint8_t(std::min(255, edge * 2));
    }
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = png_uint_32(width);
  image.height = png_uint_32(height);
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  if (!png_image_write_get_memory_size(image, size, 0, pixels.data(), 0, nullptr)) die("png");
  Bytes out(size);
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr)) {
    die("png");
  }
  out.resize(size);
  return out;
}

// A baseline RGB JPEG at `quality`, each row's samples written by `fillRow(y, row)` into a row of
// width * 3 bytes, so no picture of the whole size is held.
inline Bytes writeJpeg(int width, int height, int quality,
                       const std::function<void(int y, uint8_t* row)>& fillRow) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr errors{};
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = JDIMENSION(width);
  cinfo.image_height = JDIMENSION(height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  Bytes row(size_t(width) * 3);
  while (cinfo.next_scanline < cinfo.image_height) {
    fillRow(int(cinfo.next_scanline), row.data());
    JSAMPROW pointer = row.data();
    jpeg_write_scanlines(&cinfo, &pointer, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  Bytes out(buffer, buffer + size);
  std::free(buffer);
  return out;
}

inline std::string base64(const Bytes& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  out.resize(size_t(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                    int(bytes.size()))));
  return out;
}

}  // namespace vistrelle::bench
