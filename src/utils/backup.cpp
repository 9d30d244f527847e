#include "utils/backup.hpp"


#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "json/json.hpp"
#include "store/time.hpp"
#include "utils/file_ops.hpp"
#include "utils/sqlite_file.hpp"

namespace fs = std::filesystem;

namespace vistrelle::utils {

namespace {

constexpr std::string_view kManifest = "backup.json";
// The mark and the settings are plain files inside the backup directory; ListBackups passes them
// over because it takes directories only.
constexpr std::string_view kRestoreMark = "data/backups/restore";
constexpr std::string_view kSettings = "data/backups/settings.json";
// Cancellation and progress are handled between steps, so this sets how long a cancel may wait.
// With 4096-byte pages one step copies 4 MiB.
constexpr int kPagesPerStep = 1024;

struct Settings {
  int keep = kDefaultBackupKeep;
};
BOOST_DESCRIBE_STRUCT(Settings, (), (keep))

std::mutex runningMutex;  // one backup at a time
ProgressBoard progress;

std::mutex restoreFailureMutex;
std::optional<std::string> restoreFailure;  // of the restore tried at this start

// Image removals put off while images are being copied.
std::mutex removalsMutex;
// The number of ImageRemovalPause objects alive. putOffRemovals grows only while this is above
// zero and is emptied when it returns to zero; both are touched only under removalsMutex.
int pauses = 0;
std::vector<fs::path> putOffRemovals;

void setProgress(std::string_view phase, int64_t done, int64_t total) {
  progress.Set(phase, done, total);
}

// A manifest that is missing, does not parse or does not fit BackupInfo gives nothing, which is
// how a folder left half removed is told from a backup.
std::optional<BackupInfo> readManifest(const fs::path& folder) {
  auto text = ReadWholeFile(folder / kManifest);
  if (!text) return std::nullopt;
  auto parsed = json::ParseFirst(*text);
  BackupInfo info;
  if (!parsed || !json::Read(*parsed, info)) return std::nullopt;
  // The folder's name on disk wins over the stored one, so a folder renamed by hand is still found
  // and removed under the name it now has.
  info.name = folder.filename().string();
  return info;
}

// The name must pass IsPlainName before it is joined to the backup directory, since RemoveBackup
// deletes recursively at the path formed from it.
std::optional<BackupInfo> findBackup(std::string_view name) {
  if (!IsPlainName(name)) return std::nullopt;
  return readManifest(fs::path(kBackupDirectory) / name);
}

// Copies the live database into `target` with SQLite's online backup interface. A read
// transaction held on the source for the whole copy pins one snapshot: writers go on (in WAL mode
// readers never block them) and the copy never restarts, whatever they commit meanwhile.
bool copyDatabase(sqlite3* source, const fs::path& target, const app::Context& ctx,
                  std::string& error) {
  // BEGIN alone reads nothing in SQLite; the SELECT makes the first read, and that read is what
  // fixes the snapshot.
  if (!SqliteExec(source, "BEGIN; SELECT count(*) FROM sqlite_schema;", error)) return false;
  // Ends the read transaction on every return below. Being declared before `destination`, it is
  // destroyed after it, so the snapshot outlives the copy.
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
    // sqlite3_backup_init leaves its error in the destination connection, not in the source.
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
    // SQLITE_OK means pages remain, SQLITE_DONE that the last was copied. A database of 2500 pages
    // takes three steps, reported as 1024, 2048 and 2500 of 2500. The page counts are refreshed by
    // the step, so they are read after it.
    rc = sqlite3_backup_step(backup, kPagesPerStep);
    const int total = sqlite3_backup_pagecount(backup);
    setProgress("database", total - sqlite3_backup_remaining(backup), total);
    if (rc == SQLITE_OK) continue;
    // A lock held elsewhere is waited out in short sleeps; the cancel check at the top of the loop
    // can still end the wait.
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

// Callers test `error` and not the list, because an archive without illustrations also gives an
// empty one. `error` must therefore be empty on entry.
std::vector<std::string> illustIDs(sqlite3* db, std::string& error) {
  std::vector<std::string> ids;
  auto stmt = SqlitePrepare(db, "SELECT illust_id FROM illusts ORDER BY id", error);
  if (!stmt) return ids;
  while (sqlite3_step(stmt.get()) == SQLITE_ROW) ids.emplace_back(SqliteText(stmt.get(), 0));
  return ids;
}

// Links the image of every illustration of the copy into `folder`/illusts. Removals of images
// are put off meanwhile (RemoveIllustImage), so every image the snapshot names is still there.
bool linkImages(const fs::path& folder, const app::Context& ctx, std::string& error) {
  SqliteDb copy = OpenSqliteFile((folder / "database.sqlite").string(), false, error);
  if (!copy) return false;
  // The identifiers come from the copy, not the live database, so illustrations added since the
  // snapshot are not linked.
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
    std::error_code linkError;
    if (!LinkOrCopy(fs::path(kIllustFolder) / file, images / file, linkError)) {
      error = fmt::format("image {} cannot be saved: {}", file, linkError.message());
      return false;
    }
    // Progress is posted at every 256th image and at the last: 600 images give 1, 257, 513 and
    // 600.
    if (i % 256 == 0 || i + 1 == total) setProgress("images", i + 1, total);
  }
  return true;
}

// The checks a backup must pass before it is announced: the database file is sound and every
// illustration it lists has its image beside it. The total size on success.
std::optional<int64_t> verify(const fs::path& folder, int64_t& illusts, std::string& error) {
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
    // One call answers two questions: a missing image sets sizeError, a present one gives its
    // share of the total.
    const auto size = fs::file_size(folder / "illusts" / (id + ".webp"), sizeError);
    if (sizeError) {
      error = fmt::format("image {}.webp is missing from the backup", id);
      return std::nullopt;
    }
    // A hard-linked image counts in full here, although it shares its storage with the live file.
    bytes += static_cast<int64_t>(size);
  }
  illusts = static_cast<int64_t>(ids.size());
  setProgress("verify", 1, 1);
  return bytes;
}

bool writeManifest(const fs::path& folder, const BackupInfo& info) {
  return WriteFileAtomically(folder / kManifest, json::Encode(info));
}

// Failures after the lock has been taken are never "busy"; only CreateBackup sets that flag.
std::expected<BackupInfo, WorkError> failed(std::string message) {
  return std::unexpected(WorkError{false, std::move(message)});
}

// Called with runningMutex held. The order of steps matters: linkImages reads the identifiers from
// the finished copy, and verify supplies the counts that the manifest records.
std::expected<BackupInfo, WorkError> createLocked(std::string_view kind, Clock::time_point now,
                                                  const app::Context& ctx) {
  std::error_code error;
  fs::create_directories(kBackupDirectory, error);
  BackupInfo info;
  info.name = FreeName(kBackupDirectory, TimeName(now));
  info.kind = kind;
  info.createdAt = LocalRFC3339(now);
  // Built under a hidden name and renamed when verified: a backup that is listed is complete.
  const fs::path partial = fs::path(kBackupDirectory) / ("." + info.name + ".partial");
  // Deletes the partial folder on every early return. `keep` is set only once the rename has
  // succeeded.
  struct Cleanup {
    fs::path path;
    bool keep = false;
    ~Cleanup() {
      std::error_code ignored;
      if (!keep) fs::remove_all(path, ignored);
    }
  } cleanup{partial};
  // Clears what an interrupted attempt may have left under the same hidden name, such as
  // ".2026-12-16_14-40-34.partial", so that no old file ends up in the new backup.
  fs::remove_all(partial, error);
  fs::create_directories(partial / "illusts", error);
  if (error) return failed("cannot create " + partial.string() + ": " + error.message());

  std::string why;
  SqliteDb live = OpenSqliteFile(std::string(kDatabaseFile), false, why);
  if (!live) return failed("cannot open the database: " + why);
  // From before the snapshot until every image it names is linked, no image goes away.
  ImageRemovalPause pause;
  if (!copyDatabase(live.get(), partial / "database.sqlite", ctx, why)) {
    return failed("copying the database failed: " + why);
  }
  live.reset();
  if (!linkImages(partial, ctx, why)) return failed(why);
  auto bytes = verify(partial, info.illusts, why);
  if (!bytes) return failed(why);
  info.bytes = *bytes;
  if (!writeManifest(partial, info)) return failed("cannot write the manifest");
  fs::rename(partial, fs::path(kBackupDirectory) / info.name, error);
  if (error) return failed("cannot put the backup in place: " + error.message());
  cleanup.keep = true;
  return info;
}

}  // namespace

std::expected<BackupInfo, WorkError> CreateBackup(std::string_view kind, Clock::time_point now,
                                                  const app::Context& ctx) {
  // The lock is tried, not waited for: a second caller is told at once that a backup is running.
  std::unique_lock running(runningMutex, std::try_to_lock);
  if (!running.owns_lock()) {
    return std::unexpected(WorkError{true, "another backup is running"});
  }
  progress.Begin(kind);
  auto made = createLocked(kind, now, ctx);
  progress.End();
  return made;
}

ImageRemovalPause::ImageRemovalPause() {
  std::lock_guard lock(removalsMutex);
  ++pauses;
}

// With two pauses alive, the first to end takes the count from 2 to 1 and deletes nothing; the
// second takes it to 0 and deletes the whole list. The list is swapped out under the lock and the
// files are deleted outside it, so RemoveIllustImage does not wait for the disk.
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
    // The count is tested and the path stored under one lock. Otherwise the last pause could end
    // in between, and the file would stay until some later pause ended.
    std::lock_guard lock(removalsMutex);
    if (pauses > 0) {
      putOffRemovals.push_back(file);
      // A removal put off is reported as done; an error when it is carried out later reaches
      // nobody.
      error.clear();
      return;
    }
  }
  fs::remove(file, error);
}

std::vector<BackupInfo> ListBackups() {
  std::vector<BackupInfo> backups;
  std::error_code error;
  // When the directory does not exist, the error overload gives an empty range, so the list is
  // simply empty.
  for (const auto& entry : fs::directory_iterator(kBackupDirectory, error)) {
    const std::string name = entry.path().filename().string();
    if (!IsPlainName(name) || !entry.is_directory()) continue;
    if (auto info = readManifest(entry.path())) backups.push_back(std::move(*info));
  }
  // Names begin with the date and time, largest unit first, so text order is time order:
  // "2026-12-17_..." sorts before "2026-12-16_..." here.
  std::sort(backups.begin(), backups.end(),
            [](const BackupInfo& a, const BackupInfo& b) { return a.name > b.name; });
  return backups;
}

WorkProgress CurrentBackupProgress() {
  return progress.Snapshot();
}

bool RemoveBackup(std::string_view name) {
  if (!findBackup(name)) return false;
  // Drops a mark that names this backup, so the next start does not look for a folder that is
  // gone.
  if (PendingRestore() == name) CancelRestore();
  std::error_code error;
  // The manifest goes first: a removal cut short leaves a folder that is no longer listed.
  fs::remove(fs::path(kBackupDirectory) / name / kManifest, error);
  fs::remove_all(fs::path(kBackupDirectory) / name, error);
  return !error;
}

void PruneBackups(std::string_view kind, int keep) {
  // The backup chosen for the next start's restore stays, or the restore would silently not
  // happen; it is kept beside the newest `keep`, not in place of one of them.
  const auto marked = PendingRestore();
  int kept = 0;
  for (const auto& backup : ListBackups()) {
    if (backup.kind != kind || backup.name == marked) continue;
    if (kept < keep) {
      ++kept;
    } else {
      (void)RemoveBackup(backup.name);
    }
  }
}

int BackupKeep() {
  Settings settings;
  if (auto text = ReadWholeFile(kSettings)) {
    auto parsed = json::ParseFirst(*text);
    // Read into a separate object so that a file that fails to parse or holds a value out of
    // range, such as 0 or 366, leaves the default of 7 untouched.
    Settings read;
    if (parsed && json::Read(*parsed, read) && read.keep >= 1 && read.keep <= kMaxBackupKeep) {
      settings = read;
    }
  }
  return settings.keep;
}

bool SetBackupKeep(int keep) {
  if (keep < 1 || keep > kMaxBackupKeep) return false;
  std::error_code error;
  fs::create_directories(kBackupDirectory, error);
  if (!WriteFileAtomically(kSettings, json::Encode(Settings{keep}))) return false;
  // A lowered number frees the space now, not at the next daily backup.
  PruneBackups("daily", keep);
  return true;
}

bool MarkRestore(std::string_view name) {
  if (!findBackup(name)) return false;
  std::error_code error;
  fs::create_directories(kBackupDirectory, error);
  if (!WriteFileAtomically(kRestoreMark, name)) return false;
  std::lock_guard lock(restoreFailureMutex);
  restoreFailure.reset();
  return true;
}

void NoteRestoreFailure(std::string reason) {
  std::lock_guard lock(restoreFailureMutex);
  restoreFailure = std::move(reason);
}

std::optional<std::string> RestoreFailure() {
  std::lock_guard lock(restoreFailureMutex);
  return restoreFailure;
}

void CancelRestore() {
  std::error_code ignored;
  fs::remove(kRestoreMark, ignored);
}

// Only the form of the name is tested here; whether the backup still exists is for
// ApplyPendingRestore to find out.
std::optional<std::string> PendingRestore() {
  auto name = ReadWholeFile(kRestoreMark);
  if (!name || !IsPlainName(*name)) return std::nullopt;
  return name;
}

namespace {

// Prepares the marked backup's database and images under temporary names in data/, so that
// nothing of the current archive moves until the restored one is complete.
std::optional<std::string> stageRestore(const fs::path& backup, const fs::path& database,
                                        const fs::path& images) {
  std::error_code error;
  // Leftovers of an interrupted start go first: copy_file without options fails on an existing
  // target, and old images would mix with the restored ones.
  fs::remove(database, error);
  fs::remove_all(images, error);
  // The database is copied, not linked, because the running archive writes to it and a shared file
  // would change the backup as well.
  fs::copy_file(backup / "database.sqlite", database, error);
  if (error) return "cannot copy the database: " + error.message();
  fs::create_directory(images, error);
  if (error) return "cannot create " + images.string() + ": " + error.message();
  for (const auto& entry : fs::directory_iterator(backup / "illusts", error)) {
    std::error_code linkError;
    if (!LinkOrCopy(entry.path(), images / entry.path().filename(), linkError)) {
      return "cannot restore " + entry.path().filename().string() + ": " + linkError.message();
    }
  }
  // A folder that cannot be opened makes the loop above run zero times, so its error shows only
  // here.
  if (error) return "cannot read the backup's images: " + error.message();
  return std::nullopt;
}

// Moves the current database (with its write-ahead log, which may hold committed work) and images
// into `aside`, then folds the log into the database file so the folder is an ordinary backup.
std::optional<std::string> moveAside(const fs::path& aside, int64_t& illusts, int64_t& bytes) {
  std::error_code error;
  fs::create_directories(aside, error);
  if (error) return "cannot create " + aside.string() + ": " + error.message();
  for (const char* suffix : {"", "-wal", "-shm"}) {
    const fs::path from = std::string(kDatabaseFile) + suffix;
    if (!fs::exists(from)) continue;
    // The log must keep the database's name plus its suffix, since SQLite looks for
    // "database.sqlite-wal" beside "database.sqlite".
    fs::rename(from, aside / ("database.sqlite" + std::string(suffix)), error);
    if (error) return "cannot move " + from.string() + ": " + error.message();
  }
  if (fs::exists(kIllustFolder)) {
    fs::rename(kIllustFolder, aside / "illusts", error);
    if (error) return "cannot move the images: " + error.message();
  } else {
    fs::create_directory(aside / "illusts", error);
  }
  illusts = 0;
  bytes = 0;
  if (fs::exists(aside / "database.sqlite")) {
    std::string why;
    SqliteDb db = OpenSqliteFile((aside / "database.sqlite").string(), false, why);
    // A database that cannot be opened does not stop the restore; the count of illustrations then
    // stays 0.
    if (db) {
      (void)SqliteExec(db.get(), "PRAGMA journal_mode = DELETE", why);
      auto stmt = SqlitePrepare(db.get(), "SELECT count(*) FROM illusts", why);
      if (stmt && sqlite3_step(stmt.get()) == SQLITE_ROW) {
        illusts = sqlite3_column_int64(stmt.get(), 0);
      }
    }
    bytes += static_cast<int64_t>(fs::file_size(aside / "database.sqlite", error));
  }
  for (const auto& entry : fs::directory_iterator(aside / "illusts", error)) {
    bytes += static_cast<int64_t>(entry.file_size(error));
  }
  return std::nullopt;
}

// Puts whatever moveAside took back where it was.
void moveBack(const fs::path& aside) {
  std::error_code ignored;
  for (const char* suffix : {"", "-wal", "-shm"}) {
    const fs::path from = aside / ("database.sqlite" + std::string(suffix));
    if (fs::exists(from)) fs::rename(from, std::string(kDatabaseFile) + suffix, ignored);
  }
  if (fs::exists(aside / "illusts") && !fs::exists(kIllustFolder)) {
    fs::rename(aside / "illusts", kIllustFolder, ignored);
  }
  fs::remove_all(aside, ignored);
}

}  // namespace

std::expected<std::optional<std::string>, std::string> ApplyPendingRestore(Clock::time_point now) {
  const auto name = PendingRestore();
  if (!name) {
    // A mark that cannot be read or holds no plain name is dropped and answered like no mark at
    // all.
    if (fs::exists(kRestoreMark)) CancelRestore();
    return std::nullopt;
  }
  CancelRestore();  // one attempt: a restore that fails is not retried at every start
  const auto backup = findBackup(*name);
  if (!backup) return std::unexpected("backup " + *name + " no longer exists");
  const fs::path source = fs::path(kBackupDirectory) / *name;

  const fs::path stagedDatabase = "data/.restore-database.sqlite";
  const fs::path stagedImages = "data/.restore-illusts";
  auto removeStaged = [&] {
    std::error_code ignored;
    fs::remove(stagedDatabase, ignored);
    fs::remove_all(stagedImages, ignored);
  };
  // Staging is done before anything current moves, so a full disk or an unreadable backup is met
  // while the archive is still in place.
  if (auto why = stageRestore(source, stagedDatabase, stagedImages)) {
    removeStaged();
    return std::unexpected(*why);
  }

  BackupInfo aside;
  aside.name = FreeName(kBackupDirectory, TimeName(now));
  aside.kind = "before-restore";
  aside.createdAt = LocalRFC3339(now);
  const fs::path partial = fs::path(kBackupDirectory) / ("." + aside.name + ".partial");
  if (auto why = moveAside(partial, aside.illusts, aside.bytes)) {
    moveBack(partial);
    removeStaged();
    return std::unexpected(*why);
  }
  std::error_code error;
  fs::rename(stagedDatabase, kDatabaseFile, error);
  if (!error) fs::rename(stagedImages, kIllustFolder, error);
  if (error) {
    std::error_code ignored;
    // What was put in place came from the staged files, and the backup keeps its own. It must go
    // before moveBack, which leaves the old images aside when an image folder already exists.
    fs::remove(kDatabaseFile, ignored);
    fs::remove_all(kIllustFolder, ignored);
    moveBack(partial);
    removeStaged();
    return std::unexpected("cannot put the backup in place: " + error.message());
  }
  // From here the restore has happened; the manifest only makes the old state listable. An
  // archive that had no database yet leaves nothing worth keeping.
  if (!fs::exists(partial / "database.sqlite")) {
    fs::remove_all(partial, error);
    return name;
  }
  (void)writeManifest(partial, aside);
  fs::rename(partial, fs::path(kBackupDirectory) / aside.name, error);
  return name;
}

}  // namespace vistrelle::utils
