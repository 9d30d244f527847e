/*
 * Makes, finds and removes the reduced WebP copies of stored illustrations. ThumbnailPath is the
 * one place that forms their names, so saving, removing and looking up agree. RemakeThumbnails
 * decodes the original, takes its signature, encodes the copies and saves them, passing the first
 * error up as text. ReadIllustImage decodes no pixels: it reads the start of the original and
 * checks which copies are on disk.
 */
#include "utils/thumbnails.hpp"

#include <webp/decode.h>

#include <fstream>
#include <vector>

#include <fmt/format.h>

#include "app/platform_files.hpp"
#include "utils/temporary_files.hpp"

namespace vistrelle::utils {

namespace {

// WebPGetInfo finds the canvas size within the first chunks: 30 bytes for a plain lossy or
// lossless file, a little more when an extended header comes first.
constexpr size_t kHeaderBytes = 64;

}  // namespace

std::vector<int> ThumbnailWidths(int originalWidth) {
  std::vector<int> widths;
  for (int width : kThumbnailWidths) {
    // The comparison is strict: an original 640 wide gets only the 320 copy, and one of 320 or
    // less gets none.
    if (width < originalWidth) widths.push_back(width);
  }
  return widths;
}

std::filesystem::path ThumbnailPath(const std::filesystem::path& directory,
                                    std::string_view illustID, int width) {
  return directory / fmt::format("{}_{}.webp", illustID, width);
}

std::expected<void, std::string> SaveThumbnails(const std::filesystem::path& directory,
                                                std::string_view illustID,
                                                const std::vector<Thumbnail>& thumbnails) {
  for (const Thumbnail& thumbnail : thumbnails) {
    auto written = WriteFileAtomically(ThumbnailPath(directory, illustID, thumbnail.width),
                                       thumbnail.webp.data(), thumbnail.webp.size());
    // Stops at the first failure; copies written earlier in the loop stay on disk.
    if (!written) return written;
  }
  return {};
}

namespace {

std::expected<Pixels, std::string> decodeOriginal(const std::filesystem::path& original) {
  std::error_code error;
  const auto size = std::filesystem::file_size(original, error);
  if (error) return std::unexpected(error.message());
  std::vector<uint8_t> file(size);
  std::ifstream in(original, std::ios::binary);
  if (!in) return std::unexpected("cannot open the original");
  // The size was taken before the file was opened, so a file that shrank in between ends up here
  // as a short read.
  if (!in.read(reinterpret_cast<char*>(file.data()), static_cast<std::streamsize>(file.size()))) {
    return std::unexpected("short read");
  }
  return DecodeWebp(file);
}

}  // namespace

std::expected<ImageSignature, std::string> RemakeThumbnails(
    const std::filesystem::path& illustDirectory, const std::filesystem::path& thumbsDirectory,
    std::string_view illustID, const app::Context& ctx) {
  const std::filesystem::path original = illustDirectory / (std::string(illustID) + ".webp");
  auto pixels = decodeOriginal(original);
  if (!pixels) return std::unexpected(pixels.error());
  // The signature has to be taken before the next statement, which moves the pixels away into the
  // encoder.
  const ImageSignature signature = ComputeImageSignature(*pixels);
  auto thumbnails = EncodeThumbnails(std::move(*pixels), ctx);
  if (!thumbnails) return std::unexpected(thumbnails.error());
  if (auto saved = SaveThumbnails(thumbsDirectory, illustID, *thumbnails); !saved) {
    return std::unexpected(saved.error());
  }
  // The illustration may have been deleted meanwhile; its thumbnails must not outlive it.
  std::error_code error;
  // Looked at only after saving, because a check made earlier would miss a deletion that happens
  // during encoding or writing.
  if (!std::filesystem::exists(original, error)) RemoveThumbnails(thumbsDirectory, illustID);
  return signature;
}

std::expected<ImageSignature, std::string> StoredIllustSignature(
    const std::filesystem::path& illustDirectory, std::string_view illustID) {
  auto pixels = decodeOriginal(illustDirectory / (std::string(illustID) + ".webp"));
  if (!pixels) return std::unexpected(pixels.error());
  return ComputeImageSignature(*pixels);
}

void RemoveThumbnails(const std::filesystem::path& directory, std::string_view illustID) {
  // Goes through the whole fixed list, not ThumbnailWidths, because the original's width is not
  // known here and the original may already be gone.
  for (int width : kThumbnailWidths) {
    std::error_code ignored;  // a thumbnail that stays is never shown without its record
    std::filesystem::remove(ThumbnailPath(directory, illustID, width), ignored);
  }
}

std::optional<IllustImage> ReadIllustImage(const std::filesystem::path& illustDirectory,
                                           const std::filesystem::path& thumbsDirectory,
                                           std::string_view illustID) {
  const std::filesystem::path original = illustDirectory / (std::string(illustID) + ".webp");
  auto file = app::InputFile::Open(original);
  if (!file) return std::nullopt;
  uint8_t header[kHeaderBytes];
  const int64_t n = file->ReadAt(reinterpret_cast<char*>(header), sizeof header, 0);

  IllustImage image;
  // Testing n first keeps a negative value from turning into a huge size in the cast. A file
  // shorter than the buffer is judged by the n bytes that were read, never by the uninitialised
  // rest.
  if (n <= 0 || !WebPGetInfo(header, static_cast<size_t>(n), &image.width, &image.height)) {
    return std::nullopt;
  }
  // An original 1000 wide is checked for 320 and 640 only, so a stray 1280 file would not be
  // reported. The widths found keep their ascending order.
  for (int width : ThumbnailWidths(image.width)) {
    std::error_code ignored;
    if (std::filesystem::is_regular_file(ThumbnailPath(thumbsDirectory, illustID, width),
                                         ignored)) {
      image.thumbs.push_back(width);
    }
  }
  return image;
}

}  // namespace vistrelle::utils
