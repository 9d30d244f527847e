/*
 * Recognises an upload's format by its leading bytes and passes it to the matching decoder; the
 * WebP one is implemented here. It checks the header before allocating, then has libwebp write
 * straight into the buffer it returns. AllocatePixels fixes the buffer layout the PNG and JPEG
 * decoders share.
 */
#include "utils/image_decode.hpp"

#include <webp/decode.h>

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

namespace vistrelle::utils {

namespace {

bool startsWith(std::span<const uint8_t> file, std::string_view prefix) {
  return file.size() >= prefix.size() &&
         std::memcmp(file.data(), prefix.data(), prefix.size()) == 0;
}

// The length check covers the last byte compared: offset 8 plus 7 characters makes 15.
bool isWebp(std::span<const uint8_t> file) {
  // "RIFF", four bytes of chunk size, then "WEBPVP8" (the first chunk: VP8, VP8L or VP8X).
  return file.size() >= 15 && startsWith(file, "RIFF") &&
         std::memcmp(file.data() + 8, "WEBPVP8", 7) == 0;
}

}  // namespace

Pixels AllocatePixels(PixelForm form, uint32_t width, uint32_t height) {
  Pixels pixels;
  pixels.form = form;
  pixels.width = static_cast<int>(width);
  pixels.height = static_cast<int>(height);
  // The enum's value is its bytes per pixel, so an RGBA row 100 pixels wide takes 400 bytes, with
  // no padding.
  pixels.stride = static_cast<size_t>(width) * static_cast<size_t>(form);
  pixels.size = pixels.stride * height;
  pixels.data = std::make_unique_for_overwrite<uint8_t[]>(pixels.size);
  return pixels;
}

std::expected<Pixels, std::string> DecodeImage(std::span<const uint8_t> file) {
  // A file shorter than a signature doesn't match it, so empty input falls through to the unknown
  // format error.
  if (startsWith(file, "\xFF\xD8")) return DecodeJpeg(file);
  if (startsWith(file, "\x89PNG\r\n\x1A\n")) return DecodePng(file);
  if (isWebp(file)) return DecodeWebp(file);
  return std::unexpected("unknown image format");
}

std::expected<Pixels, std::string> DecodeWebp(std::span<const uint8_t> file) {
  WebPBitstreamFeatures features;
  // Only the header is parsed here, so the checks below run before any pixel memory is reserved.
  if (WebPGetFeatures(file.data(), file.size(), &features) != VP8_STATUS_OK) {
    return std::unexpected("webp: invalid header");
  }
  if (features.has_animation) return std::unexpected("webp: animated images are not supported");
  // Non-positive sizes are excluded first, which keeps the cast to unsigned from turning a
  // negative number into a huge one.
  if (features.width <= 0 || features.height <= 0 ||
      static_cast<uint32_t>(std::max(features.width, features.height)) > kMaxImageDimension) {
    return std::unexpected(
        fmt::format("webp: unsupported size {}x{}", features.width, features.height));
  }
  // WebPDecodeRGBA's result written straight into our own buffer instead of a copy of libwebp's:
  // straight (not premultiplied) alpha, exactly as WebPDecodeRGBA delivers it.
  Pixels pixels = AllocatePixels(PixelForm::RGBA, static_cast<uint32_t>(features.width),
                                 static_cast<uint32_t>(features.height));
  // A null result means decoding failed; `pixels` then frees its partly filled buffer on return.
  // The stride fits an int, being at most 16383 * 4 = 65532.
  if (!WebPDecodeRGBAInto(file.data(), file.size(), pixels.data.get(), pixels.size,
                          static_cast<int>(pixels.stride))) {
    return std::unexpected("webp: corrupt or truncated image");
  }
  return pixels;
}

}  // namespace vistrelle::utils
