#pragma once

// Test helpers for image uploads: reading the shared test images, building data URLs, writing
// small PNG and JPEG fixtures, and decoding stored WebP files.

#include <png.h>
#include <webp/decode.h>

#include <cstdio>  // jpeglib.h needs FILE first

#include <jpeglib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vistrelle::testing {

using Bytes = std::vector<uint8_t>;

inline std::filesystem::path TestdataPath(std::string_view relative) {
  return std::filesystem::path(VISTRELLE_TESTDATA_DIR) / relative;
}

inline Bytes ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path.string());
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Standard base64 with padding (RFC 4648 section 4).
inline std::string Base64(const Bytes& bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const size_t n = bytes.size();
  std::string out;
  out.reserve(4 * ((n + 2) / 3));
  for (size_t i = 0; i < n; i += 3) {
    const uint32_t chunk = uint32_t(bytes[i]) << 16 |
                           (i + 1 < n ? uint32_t(bytes[i + 1]) << 8 : 0) |
                           (i + 2 < n ? bytes[i + 2] : 0);
    out += kAlphabet[chunk >> 18 & 63];
    out += kAlphabet[chunk >> 12 & 63];
    out += i + 1 < n ? kAlphabet[chunk >> 6 & 63] : '=';
    out += i + 2 < n ? kAlphabet[chunk & 63] : '=';
  }
  return out;
}

inline std::string DataURL(const Bytes& bytes, std::string_view header = "data:image/png;base64") {
  return std::string(header) + "," + Base64(bytes);
}

// RGBA pixels of a decoded WebP file (straight alpha).
struct Decoded {
  int width = 0;
  int height = 0;
  Bytes rgba;
  const uint8_t* At(int x, int y) const { return rgba.data() + (size_t(y) * width + x) * 4; }
};

inline Decoded DecodeWebpFile(const std::filesystem::path& path) {
  const Bytes file = ReadBytes(path);
  Decoded d;
  uint8_t* pixels = WebPDecodeRGBA(file.data(), file.size(), &d.width, &d.height);
  if (!pixels) throw std::runtime_error("not a WebP file: " + path.string());
  d.rgba.assign(pixels, pixels + size_t(d.width) * d.height * 4);
  WebPFree(pixels);
  return d;
}

// A PNG written by libpng's simplified API. `format` is a PNG_FORMAT_* value; 16-bit formats take
// uint16_t samples in `pixels` (native byte order).
inline Bytes WritePng(int width, int height, png_uint_32 format, const void* pixels) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = format;
  png_alloc_size_t size = 0;
  if (!png_image_write_get_memory_size(image, size, 0, pixels, 0, nullptr)) {
    throw std::runtime_error(std::string("png write: ") + image.message);
  }
  Bytes out(size);
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, pixels, 0, nullptr)) {
    throw std::runtime_error(std::string("png write: ") + image.message);
  }
  out.resize(size);
  return out;
}

// A JPEG from interleaved samples in `colorSpace` (JCS_GRAYSCALE, JCS_RGB or JCS_CMYK; CMYK is
// written with Adobe's marker, so samples are stored as given and read back inverted).
inline Bytes WriteJpeg(int width, int height, J_COLOR_SPACE colorSpace, int components,
                       const Bytes& samples, int quality = 100) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr errors{};
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = components;
  cinfo.in_color_space = colorSpace;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  // No chroma subsampling, so a flat colour stays flat.
  for (int c = 0; c < cinfo.num_components; ++c) {
    cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
  }
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row =
        const_cast<uint8_t*>(samples.data() + size_t(cinfo.next_scanline) * width * components);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  Bytes out(buffer, buffer + size);
  std::free(buffer);
  return out;
}

}  // namespace vistrelle::testing
