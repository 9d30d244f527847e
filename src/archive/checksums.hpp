#pragma once

// What each stored picture and thumbnail file was when it was written: its size and SHA-1, kept in
// the database beside the records, so that a later read can tell a damaged or replaced file from a
// good one.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "app/context.hpp"
#include "store/client.hpp"

namespace vistrelle::archive {

struct FileChecksum {
  int64_t size = 0;
  std::string sha1;  // 40 lower-case hexadecimal digits
  bool operator==(const FileChecksum&) const = default;
};

// Where an illustration's files are kept: the originals and the thumbnails.
struct PictureFolders {
  std::filesystem::path illusts;
  std::filesystem::path thumbs;
};

// The size and SHA-1 of a file as it is on disk now; the reason when it cannot be read.
std::expected<FileChecksum, std::string> ChecksumFile(const std::filesystem::path& file);

// The names under which an illustration's files are recorded: "illusts/<id>.webp" for the
// original, "thumbs/<file name>" for a thumbnail.
std::string OriginalKey(std::string_view illustID);
std::string ThumbnailKey(const std::filesystem::path& thumbnail);

// Records the checksums of the illustration's original and of whichever thumbnails it has, as
// they are on disk now. Called right after they are written, by whatever wrote them.
store::Result<void> RecordChecksums(store::Client& client, const app::Context& ctx,
                                    const PictureFolders& folders, std::string_view illustID);

// The recorded checksums of one illustration's files, by the names above.
store::Result<std::map<std::string, FileChecksum>> RecordedChecksums(store::Client& client,
                                                                     const app::Context& ctx,
                                                                     std::string_view illustID);

}  // namespace vistrelle::archive
