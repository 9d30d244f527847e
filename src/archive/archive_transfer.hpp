#pragma once

// Export of the whole archive to open files, and import of such an export.
//
// An export is a folder (or a .zip of one) holding every original image as <illust_id>.webp and
// one archive.json: the tags, illustrations and books with their public identifiers, creation
// times (RFC 3339), links and the format's name and version. docs/archive-format.schema.json
// describes archive.json; thumbnails are not exported (they are made again from the images).

#include <boost/describe.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/context.hpp"
#include "app/data_layout.hpp"
#include "archive/backup.hpp"
#include "utils/progress.hpp"

namespace vistrelle::store {
class Client;
}

namespace vistrelle::archive {

inline constexpr std::string_view kArchiveFormat = "vistrelle-archive";
inline constexpr int kArchiveVersion = 1;
inline constexpr std::string_view kArchiveJson = "archive.json";
// archive.json of an archive of 100,000 illustrations is some 30 MB; far more is not an export.
inline constexpr uint64_t kMaxArchiveJsonBytes = 1ull << 30;

struct ExportedTag {
  std::string id;  // tag_id
  std::string createdAt;
  std::string type;
  std::string officialName;
  std::vector<std::string> aliases;
  std::optional<std::string> parent;  // the parent's tag_id
};
BOOST_DESCRIBE_STRUCT(ExportedTag, (), (id, createdAt, type, officialName, aliases, parent))

struct ExportedIllust {
  std::string id;  // illust_id, also the image's file name without ".webp"
  std::string createdAt;
  std::string originalURL;
  std::string sha1Hash;  // SHA-1 of the data URL the image was registered with
  std::vector<std::string> tags;
};
BOOST_DESCRIBE_STRUCT(ExportedIllust, (), (id, createdAt, originalURL, sha1Hash, tags))

struct ExportedBook {
  std::string id;  // book_id
  std::string name;
  std::string createdAt;
  std::vector<std::string> illusts;  // in the book's order
};
BOOST_DESCRIBE_STRUCT(ExportedBook, (), (id, name, createdAt, illusts))

struct ExportInfo {
  std::string name;  // the folder's name under data/exports
  std::string path;  // the folder, absolute
  int64_t tags = 0;
  int64_t illusts = 0;
  int64_t books = 0;
};
BOOST_DESCRIBE_STRUCT(ExportInfo, (), (name, path, tags, illusts, books))

// Where the pieces of an export go: a folder, or a .zip streamed to the browser.
class ExportSink {
 public:
  virtual ~ExportSink() = default;
  // The text of archive.json arrives in pieces between BeginJson and EndJson.
  virtual bool BeginJson() = 0;
  virtual bool Json(std::string_view piece) = 0;
  virtual bool EndJson() = 0;
  // The image of one illustration, stored at `file`.
  virtual bool Image(const std::string& illustID, const std::filesystem::path& file) = 0;
};

// Writes the whole archive, as one snapshot (one read-only transaction of `client`), into `sink`:
// archive.json first, then the images. Memory stays bounded: records are read a page at a time
// and written one at a time.
std::expected<ExportInfo, std::string> ExportArchive(const app::DataLayout& data, ExportSink& sink,
                                                     store::Client& client,
                                                     const app::Context& ctx);

// Exports into a new folder data/exports/<date-time>/.
std::expected<ExportInfo, WorkError> ExportToFolder(const app::DataLayout& data,
                                                    Clock::time_point now, store::Client& client,
                                                    const app::Context& ctx);

struct ImportReport {
  int64_t tagsAdded = 0;
  int64_t tagsMerged = 0;   // matched by official name and type
  int64_t tagsSkipped = 0;  // the official name is taken by a tag of another type
  int64_t illustsAdded = 0;
  int64_t illustsMerged = 0;  // matched by hash
  int64_t booksAdded = 0;
  int64_t booksMerged = 0;           // matched by name
  std::vector<std::string> skipped;  // what was left out, and why
};
BOOST_DESCRIBE_STRUCT(ImportReport, (),
                      (tagsAdded, tagsMerged, tagsSkipped, illustsAdded, illustsMerged, booksAdded,
                       booksMerged, skipped))

struct ImportError {
  bool refused = false;  // the export is damaged or not one of ours: nothing was written
  bool busy = false;     // another export or import is running: nothing was done
  std::string message;
};

// Imports the export in `folder`. Into an empty archive it gives back the same identifiers,
// times, links and files; into a non-empty one it merges. The export is checked whole before
// anything is written; the records go through `client` (the live store) in one of its
// transactions, which commits once the new images are in place (listed in a journal first), so a
// failure leaves the archive as it was, and a stop at any point leaves it as it was or the import
// whole after the next start (FinishInterruptedImports). The process does not end in the middle of
// an import: it holds the shutdown of `ctx`.
std::expected<ImportReport, ImportError> ImportArchive(const app::DataLayout& data,
                                                       store::Client& client,
                                                       const std::filesystem::path& folder,
                                                       const app::Context& ctx);

// Reads the next piece of an upload into `buffer`: its size, 0 at the end, or nullopt when the
// upload was cut off.
using UploadReader = std::function<std::optional<size_t>(std::span<char> buffer)>;

// Imports an export's .zip as it is uploaded (`expectedBytes` of it, 0 when unknown, for the
// progress): the .zip is written to the import's staging folder, never held in memory, unpacked
// there and then checked and imported as ImportArchive does, with the same guarantees. A .zip that
// is cut short, damaged or not an export's is refused.
std::expected<ImportReport, ImportError> ImportArchiveZip(const app::DataLayout& data,
                                                          store::Client& client,
                                                          const UploadReader& read,
                                                          uint64_t expectedBytes,
                                                          const app::Context& ctx);

// The folders under data/imports, by name.
std::vector<std::string> ListImportFolders(const app::DataLayout& data);

// The export or import running, its phase "upload", "unpack", "check", "images", "tags",
// "illusts" or "books".
utils::WorkProgress CurrentTransferProgress();

// The one export or import that may run at a time, and its progress.
utils::ProgressBoard& TransferProgress();

// Holds the right to run an export or import while it lives, and shows it as running.
class TransferRun {
 public:
  explicit TransferRun(std::string_view kind);
  ~TransferRun();
  TransferRun(const TransferRun&) = delete;
  TransferRun& operator=(const TransferRun&) = delete;
  // False when another export or import holds the right: nothing may be done then.
  bool Owned() const { return lock_.owns_lock(); }

 private:
  std::unique_lock<std::mutex> lock_;
};

}  // namespace vistrelle::archive
