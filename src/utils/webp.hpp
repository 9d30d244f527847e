#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/context.hpp"
#include "utils/image_decode.hpp"
#include "utils/image_signature.hpp"

namespace vistrelle::utils {

// The file a data URL carries: a header, a comma, then the file's base64 text (anything after a
// second comma is ignored). The error text says what is wrong, for logs and tests.
std::expected<std::vector<uint8_t>, std::string> DecodeDataURL(std::string_view dataURL);

// Stores the image `file` (a PNG, JPEG or WebP file) as the lossless WebP file
// `<directory>/<illustID>.webp`, replacing any file of that name. The file is written under a
// temporary name and renamed, so it is either complete or absent. The error text says what went
// wrong, for logs and tests. `file` is released once decoded, before the encoder starts.
//
// With a `thumbsDirectory`, the thumbnails are then made from the same decoded pixels and stored
// there (see utils/thumbnails.hpp). They can be made again from the stored file, so a thumbnail
// that cannot be written is logged on standard error and the call still succeeds.
//
// Answers the picture's perceptual signature (utils/image_signature.hpp), of the same pixels.
std::expected<ImageSignature, std::string> SaveIllustAsWebp(
    std::string_view illustID, std::vector<uint8_t> file, const std::filesystem::path& directory,
    const std::filesystem::path& thumbsDirectory = {});

// An encoded WebP file owned by libwebp's allocator.
class WebpData {
 public:
  WebpData() = default;
  WebpData(uint8_t* bytes, size_t size) : bytes_(bytes), size_(size) {}
  WebpData(WebpData&& other) noexcept
      : bytes_(std::exchange(other.bytes_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  WebpData& operator=(WebpData&& other) noexcept;
  ~WebpData();

  const uint8_t* data() const { return bytes_; }
  size_t size() const { return size_; }

 private:
  uint8_t* bytes_ = nullptr;
  size_t size_ = 0;
};

// Lossless encoding of decoded pixels. Gray is spread to R = G = B, and gray and RGB are encoded
// with the settings of libwebp's WebPEncodeLosslessRGB (default preset, quality 70); RGBA with the
// default preset at quality 100, `exact` off. All paths use method 4 on one thread. The pixel
// buffer is released as soon as libwebp has imported it.
std::expected<WebpData, std::string> EncodeLosslessWebp(Pixels pixels);

// A reduced copy of an illustration, `width` pixels wide, for the browser's cards.
struct Thumbnail {
  int width = 0;
  WebpData webp;
};

// Lossy reductions (quality 80, alpha kept) of the pixels to each of ThumbnailWidths, largest
// first, each made from the one before. Cancelling `ctx` stops an encoding under way.
std::expected<std::vector<Thumbnail>, std::string> EncodeThumbnails(Pixels pixels,
                                                                    const app::Context& ctx);

}  // namespace vistrelle::utils
