#pragma once

// Decoding of uploaded images (PNG, JPEG, WebP) into one of the three pixel forms the WebP
// encoder takes.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

namespace vistrelle::utils {

// WebP cannot hold an image wider or taller than this; larger ones are refused from their header,
// before any pixel is decoded.
inline constexpr uint32_t kMaxImageDimension = 16383;

// Bytes per pixel: gray (1), R G B (3), R G B A (4).
enum class PixelForm { Gray = 1, RGB = 3, RGBA = 4 };

// Rows from top to bottom, `stride` bytes apart.
struct Pixels {
  PixelForm form = PixelForm::Gray;
  int width = 0;
  int height = 0;
  size_t stride = 0;
  size_t size = 0;
  std::unique_ptr<uint8_t[]> data;

  int BytesPerPixel() const { return static_cast<int>(form); }
  uint8_t* Row(int y) { return data.get() + static_cast<size_t>(y) * stride; }
  const uint8_t* Row(int y) const { return data.get() + static_cast<size_t>(y) * stride; }
};

// A tightly packed buffer of the given form and size, left uninitialised for the decoder to fill.
Pixels AllocatePixels(PixelForm form, uint32_t width, uint32_t height);

// Chooses the decoder by the leading bytes of `file` alone and brings the pixels into a form:
//  - gray: grayscale without transparency (lower bit depths scaled up, 16-bit samples cut to their
//    high byte);
//  - RGB: colour JPEG;
//  - RGBA with straight values: opaque 8-bit truecolour PNG and every WebP;
//  - RGBA with premultiplied colour: everything else (alpha or a transparency chunk, 16-bit
//    colour, palettes, CMYK), computed at 16 bits and cut to the high byte.
std::expected<Pixels, std::string> DecodeImage(std::span<const uint8_t> file);

std::expected<Pixels, std::string> DecodePng(std::span<const uint8_t> file);
std::expected<Pixels, std::string> DecodeJpeg(std::span<const uint8_t> file);
std::expected<Pixels, std::string> DecodeWebp(std::span<const uint8_t> file);

// The premultiplied rule for one 8-bit component v under alpha a: v and a widened to 16 bits
// (x * 257), v * a / 0xFFFF rounded down, then the high byte.
inline uint8_t Premultiply8(uint32_t v, uint32_t a) {
  return static_cast<uint8_t>(v * 257 * a / 255 >> 8);
}

// The same rule for 16-bit components.
inline uint8_t Premultiply16(uint32_t v, uint32_t a) {
  return static_cast<uint8_t>(v * a / 65535 >> 8);
}

}  // namespace vistrelle::utils
