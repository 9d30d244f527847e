#include "archive/backup.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "app/platform_files.hpp"
#include "archive/restore.hpp"
#include "archive/sqlite_file.hpp"
#include "json/json.hpp"
#include "store/time.hpp"
#include "utils/file_ops.hpp"
#include "utils/temporary_files.hpp"

namespace fs = std::filesystem;

namespace vistrelle::archive {

namespace {

constexpr std::string_view kManifest = "backup.json";
constexpr int kPagesPerStep = 1024;
constexpr std::string_view kFull = "the destination is full";

struct Settings {
  int keep = kDefaultBackupKeep;
};
BOOST_DESCRIBE_STRUCT(Settings, (), (keep))

std::mutex runningMutex;  // one backup at a time
utils::ProgressBoard progress;

// Image removals put off while images are being copied.
std::mutex removalsMutex;
int pauses = 0;
std::vector<fs::path> putOffRemovals;

// The files the backups keep beside them.
fs::path settingsFile(const app::DataLayout& data) {
  return data.backups / "settings.json";
}
fs::path destinationSettingsFile(const app::DataLayout& data) {
  return data.backups / "destination.json";
}

// A backup folder built under a hidden name, removed with what it holds unless it was put in place.
struct PartialFolder {
  fs::path path;
  bool keep = false;
  ~PartialFolder() {
    std::error_code ignored;
    if (!keep) fs::remove_all(path, ignored);
  }
};

void setProgress(std::string_view phase, int64_t done, int64_t total) {
  progress.Set(phase, done, total);
}

std::optional<BackupInfo> readManifest(const fs::path& folder) {
  auto text = utils::ReadWholeFile(folder / kManifest);
  if (!text) return std::nullopt;
  auto parsed = json::ParseFirst(*text);
  BackupInfo info;
  if (!parsed || !json::Read(*parsed, info)) return std::nullopt;
  info.name = folder.filename().string();
  return info;
}

// Copies the live database into `target` with SQLite's online backup interface. A read
// transaction held on the source for the whole copy pins one snapshot: writers go on (in WAL mode
// readers never block them) and the copy never restarts, whatever they commit meanwhile.
bool copyDatabase(sqlite3* source, const fs::path& target, const app::Context& ctx,
                  std::string& error) {
  if (!SqliteExec(source, "BEGIN; SELECT count(*) FROM sqlite_schema;", error)) return false;
  struct EndRead {
    sqlite3* db;
    ~EndRead() {
      std::string ignored;
      (void)SqliteExec(db, "COMMIT", ignored);
    }
  } endRead{source};

  SqliteDb destination = OpenSqliteFile(target.string(), true, error);
  if (!destination) return false;
  sqlite3_backup* backup = sqlite3_backup_init(destination.get(), "main", source, "main");
  if (backup == nullptr) {
    error = sqlite3_errmsg(destination.get());
    return false;
  }
  int rc = SQLITE_OK;
  while (true) {
    if (ctx.Cancelled()) {
      sqlite3_backup_finish(backup);
      error = "cancelled";
      return false;
    }
    rc = sqlite3_backup_step(backup, kPagesPerStep);
    const int total = sqlite3_backup_pagecount(backup);
    setProgress("database", total - sqlite3_backup_remaining(backup), total);
    if (rc == SQLITE_OK) continue;
    if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
      sqlite3_sleep(5);
      continue;
    }
    break;
  }
  sqlite3_backup_finish(backup);
  if (rc != SQLITE_DONE) {
    error = sqlite3_errstr(rc);
    return false;
  }
  // The copy is a single file: no write-ahead log beside it.
  return SqliteExec(destination.get(), "PRAGMA journal_mode = DELETE", error);
}

std::vector<std::string> illustIDs(sqlite3* db, std::string& error) {
  std::vector<std::string> ids;
  auto stmt = SqlitePrepare(db, "SELECT illust_id FROM illusts ORDER BY id", error);
  if (!stmt) return ids;
  while (sqlite3_step(stmt.get()) == SQLITE_ROW) ids.emplace_back(SqliteText(stmt.get(), 0));
  return ids;
}

// Whether `kept` is the same picture file as `stored`: picture files are written once and never
// changed in place, so a file of the same name, size and modification time is the same file (the
// quick check of file-copying tools; copies keep the time of their source).
bool sameFile(const fs::path& kept, const fs::path& stored) {
  std::error_code error;
  const auto keptSize = fs::file_size(kept, error);
  if (error) return false;
  const auto storedSize = fs::file_size(stored, error);
  if (error || keptSize != storedSize) return false;
  const auto keptTime = fs::last_write_time(kept, error);
  if (error) return false;
  const auto storedTime = fs::last_write_time(stored, error);
  return !error && keptTime == storedTime;
}

// A copy that keeps the source's modification time, for sameFile to recognise it later.
bool copyKeepingTime(const fs::path& from, const fs::path& to, std::error_code& error) {
  if (!fs::copy_file(from, to, fs::copy_options::overwrite_existing, error)) return false;
  const auto time = fs::last_write_time(from, error);
  if (!error) fs::last_write_time(to, time, error);
  return !error;
}

// Whether a copy of `file` into `folder` failed for want of space. The library reports a short
// copy as an input/output error whatever the cause, so the free space is asked.
bool outOfSpace(const fs::path& folder, const fs::path& file) {
  std::error_code error;
  const auto space = fs::space(folder, error);
  if (error) return false;
  const auto size = fs::file_size(file, error);
  return !error && space.available < size + 64 * 1024;
}

// Puts the image of every illustration of the copy into `folder`/illusts. Removals of images
// are put off meanwhile (RemoveIllustImage), so every image the snapshot names is still there.
// Beside the archive they are hard links of its files. On another drive (`incremental`) they are
// copies, except that a file the newest backup there (`previous`, its images folder) already
// holds is linked from there: each backup is complete on its own at the cost of the new files.
bool linkImages(const fs::path& folder, const fs::path& illusts, bool incremental,
                const std::optional<fs::path>& previous, const app::Context& ctx,
                std::string& error) {
  SqliteDb copy = OpenSqliteFile((folder / "database.sqlite").string(), false, error);
  if (!copy) return false;
  std::vector<std::string> ids = illustIDs(copy.get(), error);
  if (!error.empty()) return false;
  const fs::path images = folder / "illusts";
  const int64_t total = static_cast<int64_t>(ids.size());
  for (int64_t i = 0; i < total; ++i) {
    if (ctx.Cancelled()) {
      error = "cancelled";
      return false;
    }
    const std::string file = ids[i] + ".webp";
    const fs::path stored = illusts / file;
    std::error_code linkError;
    bool saved;
    if (!incremental) {
      saved = utils::LinkOrCopy(stored, images / file, linkError);
    } else if (previous && sameFile(*previous / file, stored)) {
      // A file system without hard links gets a copy: the backup is then whole, only larger.
      fs::create_hard_link(*previous / file, images / file, linkError);
      saved = !linkError || copyKeepingTime(stored, images / file, linkError);
    } else {
      saved = copyKeepingTime(stored, images / file, linkError);
    }
    if (!saved) {
      error = linkError == std::errc::no_space_on_device || outOfSpace(images, stored)
                  ? std::string(kFull)
                  : fmt::format("image {} cannot be saved: {}", file, linkError.message());
      return false;
    }
    if (i % 256 == 0 || i + 1 == total) setProgress("images", i + 1, total);
  }
  return true;
}

// The checks a backup must pass before it is announced: the database file is sound and every
// illustration it lists has its image beside it. The total size on success.
std::optional<int64_t> verify(const fs::path& folder, const fs::path& storedIllusts,
                              int64_t& illusts, std::string& error) {
  SqliteDb copy = OpenSqliteFile((folder / "database.sqlite").string(), false, error);
  if (!copy) return std::nullopt;
  setProgress("verify", 0, 1);
  if (std::string verdict = SqliteCheck(copy.get()); verdict != "ok") {
    error = "the copied database is damaged: " + verdict;
    return std::nullopt;
  }
  std::vector<std::string> ids = illustIDs(copy.get(), error);
  if (!error.empty()) return std::nullopt;
  copy.reset();
  std::error_code sizeError;
  int64_t bytes = static_cast<int64_t>(fs::file_size(folder / "database.sqlite", sizeError));
  for (const auto& id : ids) {
    const auto size = fs::file_size(folder / "illusts" / (id + ".webp"), sizeError);
    if (sizeError) {
      error = fmt::format("image {}.webp is missing from the backup", id);
      return std::nullopt;
    }
    // A copy cut short by a failing drive has the wrong size.
    const auto stored = fs::file_size(storedIllusts / (id + ".webp"), sizeError);
    if (!sizeError && stored != size) {
      error = fmt::format("image {}.webp of the backup is not the size of the stored one", id);
      return std::nullopt;
    }
    bytes += static_cast<int64_t>(size);
  }
  illusts = static_cast<int64_t>(ids.size());
  setProgress("verify", 1, 1);
  return bytes;
}

std::unexpected<WorkError> failed(std::string message) {
  return std::unexpected(WorkError{false, std::move(message)});
}
std::expected<BackupInfo, WorkError> full() {
  return std::unexpected(WorkError{false, "the destination is full", false, true});
}

// Makes a backup in the folder `root`: beside the archive, or on another drive when `incremental`
// (see linkImages).
std::expected<BackupInfo, WorkError> createLocked(const app::DataLayout& data, const fs::path& root,
                                                  bool incremental, std::string_view kind,
                                                  Clock::time_point now, const app::Context& ctx) {
  std::error_code error;
  fs::create_directories(root, error);
  std::optional<fs::path> previous;
  if (incremental) {
    auto kept = ListBackupsIn(root);
    if (!kept.empty()) previous = root / kept.front().name / "illusts";
  }
  BackupInfo info;
  info.name = utils::FreeName(root, utils::TimeName(now));
  info.kind = kind;
  info.createdAt = utils::LocalRFC3339(now);
  // Built under a hidden name and renamed when verified: a backup that is listed is complete.
  const fs::path partial = root / ("." + info.name + ".partial");
  PartialFolder cleanup{partial};
  fs::remove_all(partial, error);
  fs::create_directories(partial / "illusts", error);
  if (error) {
    if (error == std::errc::no_space_on_device) return full();
    return failed("cannot create " + partial.string() + ": " + error.message());
  }

  std::string why;
  SqliteDb live = OpenSqliteFile(data.database.string(), false, why);
  if (!live) return failed("cannot open the database: " + why);
  // From before the snapshot until every image it names is linked, no image goes away.
  ImageRemovalPause pause;
  if (!copyDatabase(live.get(), partial / "database.sqlite", ctx, why)) {
    if (why.find("disk is full") != std::string::npos) return full();
    return failed("copying the database failed: " + why);
  }
  live.reset();
  if (!linkImages(partial, data.illusts, incremental, previous, ctx, why)) {
    return why == kFull ? full() : failed(why);
  }
  auto bytes = verify(partial, data.illusts, info.illusts, why);
  if (!bytes) return failed(why);
  info.bytes = *bytes;
  if (!WriteBackupManifest(partial, info)) return failed("cannot write the manifest");
  fs::rename(partial, root / info.name, error);
  if (error) return failed("cannot put the backup in place: " + error.message());
  cleanup.keep = true;
  return info;
}

}  // namespace

std::optional<BackupInfo> FindBackup(const app::DataLayout& data, std::string_view name) {
  if (!utils::IsPlainName(name)) return std::nullopt;
  return readManifest(data.backups / name);
}

bool WriteBackupManifest(const fs::path& folder, const BackupInfo& info) {
  return utils::WriteFileAtomically(folder / kManifest, json::Encode(info)).has_value();
}

std::unexpected<WorkError> BackupNotFound() {
  WorkError error{false, "backup not found"};
  error.missing = true;
  return std::unexpected(std::move(error));
}

std::expected<BackupInfo, WorkError> CreateBackup(const app::DataLayout& data,
                                                  std::string_view kind, Clock::time_point now,
                                                  const app::Context& ctx) {
  std::unique_lock running(runningMutex, std::try_to_lock);
  if (!running.owns_lock()) {
    return std::unexpected(WorkError{true, "another backup is running"});
  }
  progress.Begin(kind);
  auto made = createLocked(data, data.backups, false, kind, now, ctx);
  progress.End();
  return made;
}

std::expected<BackupInfo, WorkError> CreateBackupAt(const app::DataLayout& data,
                                                    const fs::path& destination,
                                                    std::string_view kind, Clock::time_point now,
                                                    const app::Context& ctx) {
  // The folder is the drive's (a mount point, a share): when it is missing the drive is not
  // there, and making it would put the backup on the archive's own disk.
  std::error_code error;
  if (!fs::is_directory(destination, error)) {
    return std::unexpected(
        WorkError{false, "the destination folder " + destination.string() + " is missing", true});
  }
  std::unique_lock running(runningMutex, std::try_to_lock);
  if (!running.owns_lock()) {
    return std::unexpected(WorkError{true, "another backup is running"});
  }
  progress.Begin(kind);
  auto made = createLocked(data, destination / kDestinationFolder, true, kind, now, ctx);
  progress.End();
  return made;
}

ImageRemovalPause::ImageRemovalPause() {
  std::lock_guard lock(removalsMutex);
  ++pauses;
}

ImageRemovalPause::~ImageRemovalPause() {
  std::vector<fs::path> due;
  {
    std::lock_guard lock(removalsMutex);
    if (--pauses == 0) due.swap(putOffRemovals);
  }
  std::error_code ignored;
  for (const auto& file : due) fs::remove(file, ignored);
}

void RemoveIllustImage(const fs::path& file, std::error_code& error) {
  {
    std::lock_guard lock(removalsMutex);
    if (pauses > 0) {
      putOffRemovals.push_back(file);
      error.clear();
      return;
    }
  }
  fs::remove(file, error);
}

std::vector<BackupInfo> ListBackups(const app::DataLayout& data) {
  return ListBackupsIn(data.backups);
}

std::vector<BackupInfo> ListBackupsIn(const fs::path& root) {
  std::vector<BackupInfo> backups;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(root, error)) {
    const std::string name = entry.path().filename().string();
    if (!utils::IsPlainName(name) || !entry.is_directory()) continue;
    if (auto info = readManifest(entry.path())) backups.push_back(std::move(*info));
  }
  std::sort(backups.begin(), backups.end(),
            [](const BackupInfo& a, const BackupInfo& b) { return a.name > b.name; });
  return backups;
}

utils::WorkProgress CurrentBackupProgress() {
  return progress.Snapshot();
}

std::expected<void, WorkError> RemoveBackup(const app::DataLayout& data, std::string_view name) {
  if (!FindBackup(data, name)) return BackupNotFound();
  if (PendingRestore(data) == name) CancelRestore(data);
  std::error_code error;
  // The manifest goes first: a removal cut short leaves a folder that is no longer listed.
  fs::remove(data.backups / name / kManifest, error);
  fs::remove_all(data.backups / name, error);
  if (error) return failed("cannot delete the backup: " + error.message());
  return {};
}

void PruneBackups(const app::DataLayout& data, std::string_view kind, int keep) {
  // The backup chosen for the next start's restore stays, or the restore would silently not
  // happen; it is kept beside the newest `keep`, not in place of one of them.
  const auto marked = PendingRestore(data);
  int kept = 0;
  for (const auto& backup : ListBackups(data)) {
    if (backup.kind != kind || backup.name == marked) continue;
    if (kept < keep) {
      ++kept;
    } else {
      (void)RemoveBackup(data, backup.name);
    }
  }
}

int BackupKeep(const app::DataLayout& data) {
  Settings settings;
  if (auto text = utils::ReadWholeFile(settingsFile(data))) {
    auto parsed = json::ParseFirst(*text);
    Settings read;
    if (parsed && json::Read(*parsed, read) && read.keep >= 1 && read.keep <= kMaxBackupKeep) {
      settings = read;
    }
  }
  return settings.keep;
}

std::expected<void, WorkError> SetBackupKeep(const app::DataLayout& data, int keep) {
  if (keep < 1 || keep > kMaxBackupKeep) return failed("the number kept is out of range");
  std::error_code error;
  fs::create_directories(data.backups, error);
  auto written = utils::WriteFileAtomically(settingsFile(data), json::Encode(Settings{keep}));
  if (!written) return failed(written.error());
  // A lowered number frees the space now, not at the next daily backup.
  PruneBackups(data, "daily", keep);
  return {};
}

std::optional<BackupDestination> ReadBackupDestination(const app::DataLayout& data) {
  auto text = utils::ReadWholeFile(destinationSettingsFile(data));
  if (!text) return std::nullopt;
  auto parsed = json::ParseFirst(*text);
  BackupDestination destination;
  if (!parsed || !json::Read(*parsed, destination) || destination.path.empty()) {
    return std::nullopt;
  }
  destination.keep = std::clamp(destination.keep, 1, kMaxBackupKeep);
  return destination;
}

namespace {
std::atomic<uint64_t> destinationVersion{0};
}

uint64_t BackupDestinationVersion() {
  return destinationVersion.load();
}

std::expected<void, WorkError> SetBackupDestination(
    const app::DataLayout& data, const std::optional<BackupDestination>& destination) {
  ++destinationVersion;
  std::error_code error;
  if (!destination) {
    fs::remove(destinationSettingsFile(data), error);
    if (error) return failed("cannot forget the destination: " + error.message());
    return {};
  }
  fs::create_directories(data.backups, error);
  auto written =
      utils::WriteFileAtomically(destinationSettingsFile(data), json::Encode(*destination));
  if (!written) return failed(written.error());
  return {};
}

std::vector<BackupInfo> ListBackupsAt(const fs::path& destination) {
  return ListBackupsIn(destination / kDestinationFolder);
}

std::expected<void, WorkError> RemoveBackupAt(const fs::path& destination, std::string_view name) {
  const fs::path folder = destination / kDestinationFolder;
  if (!utils::IsPlainName(name) || !readManifest(folder / name)) return BackupNotFound();
  std::error_code error;
  // The manifest goes first: a removal cut short leaves a folder that is no longer listed.
  fs::remove(folder / name / kManifest, error);
  fs::remove_all(folder / name, error);
  if (error) return failed("cannot delete the backup: " + error.message());
  return {};
}

void PruneBackupsAt(const fs::path& destination, int keep) {
  const auto backups = ListBackupsAt(destination);
  for (size_t i = static_cast<size_t>(std::max(keep, 0)); i < backups.size(); ++i) {
    (void)RemoveBackupAt(destination, backups[i].name);
  }
}

std::expected<std::string, WorkError> MarkRestoreFromDestination(const app::DataLayout& data,
                                                                 const fs::path& destination,
                                                                 std::string_view name,
                                                                 const app::Context& ctx) {
  const fs::path source = destination / kDestinationFolder / std::string(name);
  auto info = utils::IsPlainName(name) ? readManifest(source) : std::nullopt;
  if (!info) return BackupNotFound();
  std::unique_lock running(runningMutex, std::try_to_lock);
  if (!running.owns_lock()) return std::unexpected(WorkError{true, "another backup is running"});

  std::error_code error;
  fs::create_directories(data.backups, error);
  info->name = utils::FreeName(data.backups, info->name);
  const fs::path partial = data.backups / ("." + info->name + ".partial");
  PartialFolder cleanup{partial};
  fs::remove_all(partial, error);
  fs::create_directories(partial / "illusts", error);
  if (!error) fs::copy_file(source / "database.sqlite", partial / "database.sqlite", error);
  progress.Begin("copy");
  int64_t done = 0;
  for (const auto& entry : fs::directory_iterator(source / "illusts", error)) {
    if (ctx.Cancelled()) break;
    std::error_code copyError;
    if (!utils::LinkOrCopy(entry.path(), partial / "illusts" / entry.path().filename(),
                           copyError)) {
      error = copyError;
      break;
    }
    if (++done % 256 == 0) setProgress("images", done, info->illusts);
  }
  progress.End();
  if (ctx.Cancelled()) return std::unexpected(WorkError{false, "cancelled"});
  if (error) return std::unexpected(WorkError{false, "cannot copy the backup: " + error.message()});
  std::string why;
  int64_t illusts = 0;
  SqliteDb copy = OpenSqliteFile((partial / "database.sqlite").string(), false, why);
  if (!copy || SqliteCheck(copy.get()) != "ok") {
    return std::unexpected(WorkError{false, "the backup's database is damaged"});
  }
  copy.reset();
  for (const auto& entry : fs::directory_iterator(partial / "illusts", error)) {
    (void)entry;
    ++illusts;
  }
  if (illusts < info->illusts) {
    return std::unexpected(WorkError{false, "the backup's images are incomplete"});
  }
  if (!WriteBackupManifest(partial, *info))
    return std::unexpected(WorkError{false, "cannot write"});
  fs::rename(partial, data.backups / info->name, error);
  if (error) return std::unexpected(WorkError{false, "cannot put the backup in place"});
  cleanup.keep = true;
  running.unlock();
  if (auto marked = MarkRestore(data, info->name); !marked) return std::unexpected(marked.error());
  return info->name;
}

}  // namespace vistrelle::archive
