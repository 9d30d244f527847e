/*
 * Reads an illustration's picture files from disk, hashes them and keeps the results as rows of
 * `file_checksums`. RecordChecksums goes from disk to database: it pairs each file with its key,
 * runs ChecksumFile on it and writes or deletes that key's row. RecordedChecksums goes the other
 * way, from rows to a map, and does not touch the files, so its result can be compared with a
 * fresh ChecksumFile under the same keys.
 */
#include "archive/checksums.hpp"

#include <fstream>
#include <vector>

#include "store/driver.hpp"
#include "utils/ids.hpp"
#include "utils/thumbnails.hpp"

namespace fs = std::filesystem;

namespace vistrelle::archive {

std::expected<FileChecksum, std::string> ChecksumFile(const fs::path& file) {
  std::error_code error;
  const auto size = fs::file_size(file, error);
  if (error) return std::unexpected(error.message());
  std::string bytes(size, '\0');
  std::ifstream in(file, std::ios::binary);
  // The read must deliver all `size` bytes: a file that shrank after it was measured gives an
  // error, not a hash of part of it. An empty file reads zero bytes and succeeds.
  if (!in || !in.read(bytes.data(), static_cast<std::streamsize>(size))) {
    return std::unexpected("cannot read " + file.filename().string());
  }
  return FileChecksum{static_cast<int64_t>(size), utils::CalcurateSHA1Hash(bytes)};
}

std::string OriginalKey(std::string_view illustID) {
  return "illusts/" + std::string(illustID) + ".webp";
}

// Only the last path component enters the key, so moving the thumbnails folder leaves recorded
// keys valid.
std::string ThumbnailKey(const fs::path& thumbnail) {
  return "thumbs/" + thumbnail.filename().string();
}

store::Result<void> RecordChecksums(store::Client& client, const app::Context& ctx,
                                    const PictureFolders& folders, std::string_view illustID) {
  std::vector<std::pair<std::string, fs::path>> files = {
      {OriginalKey(illustID), folders.illusts / (std::string(illustID) + ".webp")}};
  for (int width : utils::kThumbnailWidths) {
    fs::path thumbnail = utils::ThumbnailPath(folders.thumbs, illustID, width);
    files.emplace_back(ThumbnailKey(thumbnail), thumbnail);
  }
  // One transaction: one commit for the illustration's few rows.
  auto tx = client.config()->driver->BeginTx(ctx, {});
  if (!tx) return std::unexpected(tx.error());
  store::Driver& db = **tx;
  for (const auto& [key, path] : files) {
    auto sum = ChecksumFile(path);
    // Deleting the row keeps an earlier checksum from outliving its file; the loop then goes on to
    // the remaining files.
    if (!sum) {
      // A thumbnail the original is too narrow for, or a file removed meanwhile.
      if (auto r = db.Exec(ctx, "DELETE FROM `file_checksums` WHERE `file` = ?",
                           std::vector<store::sql::Value>{key});
          !r) {
        return std::unexpected(r.error());
      }
      continue;
    }
    // The order must match the column list of the INSERT below.
    std::vector<store::sql::Value> args = {key, std::string(illustID), sum->size, sum->sha1};
    if (auto r = db.Exec(ctx,
                         "INSERT OR REPLACE INTO `file_checksums` (`file`, `illust_id`, `size`, "
                         "`sha1`) VALUES (?, ?, ?, ?)",
                         args);
        !r) {
      return std::unexpected(r.error());
    }
  }
  // Every error above returns before this commit.
  return db.Commit();
}

// An illustration with no rows gives an empty map, not an error.
store::Result<std::map<std::string, FileChecksum>> RecordedChecksums(store::Client& client,
                                                                     const app::Context& ctx,
                                                                     std::string_view illustID) {
  std::map<std::string, FileChecksum> recorded;
  std::vector<store::sql::Value> args = {std::string(illustID)};
  auto read = client.config()->driver->Query(
      ctx, "SELECT `file`, `size`, `sha1` FROM `file_checksums` WHERE `illust_id` = ?", args,
      [&](const store::Row& row) -> store::Result<void> {
        // Columns are read by position, so the SELECT's order matters.
        recorded[std::string(row.Text(0))] = FileChecksum{row.Int(1), std::string(row.Text(2))};
        return {};
      });
  if (!read) return std::unexpected(read.error());
  return recorded;
}

}  // namespace vistrelle::archive
