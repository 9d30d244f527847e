#pragma once

// The reduced copies of the stored illustrations that the browser client shows on its cards:
// `<directory>/<illust_id>_<width>.webp`, lossy WebP files made from the same pixels as the
// original, removed with it, and made again from it when they go missing.

#include <array>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/webp.hpp"

namespace vistrelle::utils {

// The widths offered to the browser; an original gets those narrower than itself, since the
// original serves every larger size.
inline constexpr std::array<int, 3> kThumbnailWidths = {320, 640, 1280};

// The widths of kThumbnailWidths below `originalWidth`, smallest first.
std::vector<int> ThumbnailWidths(int originalWidth);

std::filesystem::path ThumbnailPath(const std::filesystem::path& directory,
                                    std::string_view illustID, int width);

// Writes each thumbnail under a temporary name and renames it, like the originals.
std::expected<void, std::string> SaveThumbnails(const std::filesystem::path& directory,
                                                std::string_view illustID,
                                                const std::vector<Thumbnail>& thumbnails);

// Makes the illustration's thumbnails again from its stored original, replacing any there are.
// Thumbnails of an illustration deleted meanwhile are removed again. Answers the original's
// signature, of the same decoded pixels.
std::expected<ImageSignature, std::string> RemakeThumbnails(
    const std::filesystem::path& illustDirectory, const std::filesystem::path& thumbsDirectory,
    std::string_view illustID, const app::Context& ctx);

// The signature of the illustration's stored original.
std::expected<ImageSignature, std::string> StoredIllustSignature(
    const std::filesystem::path& illustDirectory, std::string_view illustID);

// Removes whichever thumbnails of the illustration exist; a missing one is no failure.
void RemoveThumbnails(const std::filesystem::path& directory, std::string_view illustID);

// What the browser needs to choose among an illustration's images: the original's size, read from
// its header, and the thumbnail widths whose files exist now.
struct IllustImage {
  int width = 0;
  int height = 0;
  std::vector<int> thumbs;
};

// Nothing when the original is missing or its header is not WebP's.
std::optional<IllustImage> ReadIllustImage(const std::filesystem::path& illustDirectory,
                                           const std::filesystem::path& thumbsDirectory,
                                           std::string_view illustID);

}  // namespace vistrelle::utils
