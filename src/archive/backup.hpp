#pragma once

// Backups of the whole archive while it runs: a consistent copy of the database made with
// SQLite's online backup interface, plus hard links of the image files, each in its own folder
// data/backups/<date-time>/ with a manifest "backup.json" written last. Restoring one:
// archive/restore.hpp.

#include <boost/describe.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/context.hpp"
#include "app/data_layout.hpp"
#include "utils/progress.hpp"

namespace vistrelle::archive {

inline constexpr int kDefaultBackupKeep = 7;
inline constexpr int kMaxBackupKeep = 365;

// What a backup folder holds, as its manifest records it.
struct BackupInfo {
  std::string name;       // the folder's name, "2026-12-16_14-40-34"
  std::string kind;       // "manual", "daily" or "before-restore"
  std::string createdAt;  // RFC 3339
  int64_t illusts = 0;    // images in the backup
  int64_t bytes = 0;      // database and images together
};
BOOST_DESCRIBE_STRUCT(BackupInfo, (), (name, kind, createdAt, illusts, bytes))

// Why a backup, export or change of the backups was not made.
struct WorkError {
  bool busy = false;  // another one is running; nothing was done
  std::string message;
  bool unavailable = false;  // the destination folder is missing (a drive not connected)
  bool full = false;         // the destination ran out of space
  bool missing = false;      // no complete backup has the name asked for
};

using Clock = std::chrono::system_clock;

// Makes a backup named after `now` (local time) and answers only once it is complete and verified:
// the copy passes SQLite's integrity and foreign-key checks and every illustration it lists has
// its image. Writes to the archive go on meanwhile. One backup runs at a time.
std::expected<BackupInfo, WorkError> CreateBackup(const app::DataLayout& data,
                                                  std::string_view kind, Clock::time_point now,
                                                  const app::Context& ctx);

// Removes the image of an illustration whose record has been deleted. While a backup is linking
// images the removal is put off until it has finished, so a backup never lists an illustration
// without its image. A file that is already gone is not an error.
void RemoveIllustImage(const std::filesystem::path& file, std::error_code& error);

// While one lives, RemoveIllustImage puts removals off; they are carried out when the last one
// ends. Taken before a snapshot of the database whose images are then copied.
class ImageRemovalPause {
 public:
  ImageRemovalPause();
  ~ImageRemovalPause();
  ImageRemovalPause(const ImageRemovalPause&) = delete;
  ImageRemovalPause& operator=(const ImageRemovalPause&) = delete;
};

// Makes a backup on another drive (an external disk, a network share mounted as a folder) in
// `destination`/vistrelle-backups/<date-time>/, laid out as those beside the archive. Each is
// complete on its own: the images the newest backup there already holds are hard links of its
// files, only the others are copied, so a backup of an unchanged archive copies only the database,
// and deleting an older backup never breaks a newer one. A missing destination folder (a drive not
// connected) is refused without writing anything; a full one fails and leaves the backups there
// as they were.
std::expected<BackupInfo, WorkError> CreateBackupAt(const app::DataLayout& data,
                                                    const std::filesystem::path& destination,
                                                    std::string_view kind, Clock::time_point now,
                                                    const app::Context& ctx);
inline constexpr std::string_view kDestinationFolder = "vistrelle-backups";

// The complete backup named `name` among the archive's own, if any (a plain name only).
std::optional<BackupInfo> FindBackup(const app::DataLayout& data, std::string_view name);
// Writes `info` as the manifest of the backup folder `folder`: the last step of making one.
bool WriteBackupManifest(const std::filesystem::path& folder, const BackupInfo& info);
// The error of a request for a backup that no complete backup answers to.
std::unexpected<WorkError> BackupNotFound();

// The complete backups, newest first.
std::vector<BackupInfo> ListBackups(const app::DataLayout& data);
// The complete backups in the folder `root`, newest first.
std::vector<BackupInfo> ListBackupsIn(const std::filesystem::path& root);
// The backup being made, its phase "database", "images" or "verify".
utils::WorkProgress CurrentBackupProgress();
// Deletes a backup; `missing` when no complete backup has that name.
std::expected<void, WorkError> RemoveBackup(const app::DataLayout& data, std::string_view name);
// Deletes the oldest backups of `kind` beyond the newest `keep`; the one marked for restore is
// never deleted (nor counted).
void PruneBackups(const app::DataLayout& data, std::string_view kind, int keep);

// How many daily backups are kept; settable between 1 and kMaxBackupKeep. Setting it prunes the
// daily backups to the new number at once.
int BackupKeep(const app::DataLayout& data);
std::expected<void, WorkError> SetBackupKeep(const app::DataLayout& data, int keep);

// The backups on another drive, with a daily schedule and a number kept of their own.
struct BackupDestination {
  std::string path;  // absolute
  int keep = kDefaultBackupKeep;
  bool daily = true;
};
BOOST_DESCRIBE_STRUCT(BackupDestination, (), (path, keep, daily))

std::optional<BackupDestination> ReadBackupDestination(const app::DataLayout& data);
// A number that changes whenever the destination is set, for the daily job to notice.
uint64_t BackupDestinationVersion();
// Saves the destination, or forgets it with nullopt; the backups there stay.
std::expected<void, WorkError> SetBackupDestination(
    const app::DataLayout& data, const std::optional<BackupDestination>& destination);
// The backups at the destination, newest first.
std::vector<BackupInfo> ListBackupsAt(const std::filesystem::path& destination);
// Deletes a backup at the destination; `missing` when no complete backup has that name.
std::expected<void, WorkError> RemoveBackupAt(const std::filesystem::path& destination,
                                              std::string_view name);
// Deletes the oldest backups at the destination beyond the newest `keep`.
void PruneBackupsAt(const std::filesystem::path& destination, int keep);
// Copies a backup from the destination into the archive's own backups (verified, under its name
// or a free one) and marks it to be restored at the next start. The local name.
std::expected<std::string, WorkError> MarkRestoreFromDestination(
    const app::DataLayout& data, const std::filesystem::path& destination, std::string_view name,
    const app::Context& ctx);

}  // namespace vistrelle::archive
