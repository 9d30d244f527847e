#include "archive/restore.hpp"

#include <filesystem>
#include <mutex>
#include <system_error>

#include "app/fault_point.hpp"
#include "app/platform_files.hpp"
#include "archive/sqlite_file.hpp"
#include "json/json.hpp"
#include "utils/file_ops.hpp"
#include "utils/temporary_files.hpp"

namespace fs = std::filesystem;

namespace vistrelle::archive {

namespace {

std::mutex restoreFailureMutex;
std::optional<std::string> restoreFailure;  // of the restore tried at this start

// The mark naming the backup the next start restores.
fs::path restoreMark(const app::DataLayout& data) {
  return data.backups / "restore";
}

}  // namespace

std::expected<void, WorkError> MarkRestore(const app::DataLayout& data, std::string_view name) {
  if (!FindBackup(data, name)) return BackupNotFound();
  std::error_code error;
  fs::create_directories(data.backups, error);
  if (auto written = utils::WriteFileAtomically(restoreMark(data), name); !written) {
    return std::unexpected(WorkError{false, "cannot mark the restore: " + written.error()});
  }
  std::lock_guard lock(restoreFailureMutex);
  restoreFailure.reset();
  return {};
}

void NoteRestoreFailure(std::string reason) {
  std::lock_guard lock(restoreFailureMutex);
  restoreFailure = std::move(reason);
}

std::optional<std::string> RestoreFailure() {
  std::lock_guard lock(restoreFailureMutex);
  return restoreFailure;
}

void CancelRestore(const app::DataLayout& data) {
  std::error_code ignored;
  fs::remove(restoreMark(data), ignored);
}

std::optional<std::string> PendingRestore(const app::DataLayout& data) {
  auto name = utils::ReadWholeFile(restoreMark(data));
  if (!name || !utils::IsPlainName(*name)) return std::nullopt;
  return name;
}

namespace {

// Prepares the marked backup's database and images under temporary names in data/, so that
// nothing of the current archive moves until the restored one is complete.
std::optional<std::string> stageRestore(const fs::path& backup, const fs::path& database,
                                        const fs::path& images) {
  std::error_code error;
  fs::remove(database, error);
  fs::remove_all(images, error);
  fs::copy_file(backup / "database.sqlite", database, error);
  if (error) return "cannot copy the database: " + error.message();
  fs::create_directory(images, error);
  if (error) return "cannot create " + images.string() + ": " + error.message();
  for (const auto& entry : fs::directory_iterator(backup / "illusts", error)) {
    std::error_code linkError;
    if (!utils::LinkOrCopy(entry.path(), images / entry.path().filename(), linkError)) {
      return "cannot restore " + entry.path().filename().string() + ": " + linkError.message();
    }
  }
  if (error) return "cannot read the backup's images: " + error.message();
  return std::nullopt;
}

// The restore's journal, and the database and images it puts in place, staged in the data folder
// (on the same file system, so putting them in place is a rename).
fs::path restoreJournalFile(const app::DataLayout& data) {
  return data.backups / "restore.journal";
}
fs::path stagedDatabase(const app::DataLayout& data) {
  return data.root / ".restore-database.sqlite";
}
fs::path stagedImages(const app::DataLayout& data) {
  return data.root / ".restore-illusts";
}

// What a restore must know to be finished after a stop: the steps themselves are read off the
// disk (a staged piece that is still there has not been put in place yet).
struct RestoreJournal {
  std::string backup;     // the backup being restored
  std::string aside;      // the name the current archive is kept under
  std::string createdAt;  // of that backup of the current archive
};
BOOST_DESCRIBE_STRUCT(RestoreJournal, (), (backup, aside, createdAt))

std::optional<RestoreJournal> readRestoreJournal(const app::DataLayout& data) {
  auto text = utils::ReadWholeFile(restoreJournalFile(data));
  if (!text) return std::nullopt;
  auto parsed = json::ParseFirst(*text);
  RestoreJournal journal;
  if (!parsed || !json::Read(*parsed, journal) || !utils::IsPlainName(journal.aside))
    return std::nullopt;
  return journal;
}

// Durable before the archive starts to move.
bool writeRestoreJournal(const app::DataLayout& data, const RestoreJournal& journal) {
  return utils::WriteFileAtomically(restoreJournalFile(data), json::Encode(journal)).has_value();
}

void removeRestoreJournal(const app::DataLayout& data) {
  std::error_code ignored;
  fs::remove(restoreJournalFile(data), ignored);
  (void)app::SyncToDisk(data.backups);
}

void removeStaged(const app::DataLayout& data) {
  std::error_code ignored;
  fs::remove(stagedDatabase(data), ignored);
  fs::remove_all(stagedImages(data), ignored);
}

// Moves the current database (with its write-ahead log, which may hold committed work) and images
// into `aside`. Taken again after a stop, it moves only what is still the current archive: the
// pieces whose staged replacement has not been put in place yet.
std::optional<std::string> moveAside(const app::DataLayout& data, const fs::path& aside) {
  std::error_code error;
  fs::create_directories(aside, error);
  if (error) return "cannot create " + aside.string() + ": " + error.message();
  if (fs::exists(stagedDatabase(data))) {
    for (const char* suffix : {"", "-wal", "-shm"}) {
      const fs::path from = data.database.string() + suffix;
      if (!fs::exists(from)) continue;
      fs::rename(from, aside / ("database.sqlite" + std::string(suffix)), error);
      if (error) return "cannot move " + from.string() + ": " + error.message();
    }
  }
  if (fs::exists(stagedImages(data)) && fs::exists(data.illusts)) {
    if (!fs::exists(aside / "illusts")) {
      fs::rename(data.illusts, aside / "illusts", error);
    } else {
      fs::remove(data.illusts, error);  // an empty folder only, made by a start in between
    }
    if (error) return "cannot move the images: " + error.message();
  }
  if (!fs::exists(aside / "illusts")) fs::create_directory(aside / "illusts", error);
  return std::nullopt;
}

// Folds the write-ahead log of the archive moved aside into its database file, so the folder is an
// ordinary backup, and counts what it holds.
void describeAside(const fs::path& aside, BackupInfo& info) {
  std::error_code error;
  info.illusts = 0;
  info.bytes = 0;
  if (fs::exists(aside / "database.sqlite")) {
    std::string why;
    SqliteDb db = OpenSqliteFile((aside / "database.sqlite").string(), false, why);
    if (db) {
      (void)SqliteExec(db.get(), "PRAGMA journal_mode = DELETE", why);
      auto stmt = SqlitePrepare(db.get(), "SELECT count(*) FROM illusts", why);
      if (stmt && sqlite3_step(stmt.get()) == SQLITE_ROW) {
        info.illusts = sqlite3_column_int64(stmt.get(), 0);
      }
    }
    info.bytes += static_cast<int64_t>(fs::file_size(aside / "database.sqlite", error));
  }
  for (const auto& entry : fs::directory_iterator(aside / "illusts", error)) {
    info.bytes += static_cast<int64_t>(entry.file_size(error));
  }
}

// Undoes a restore that cannot be finished: what is in place of a staged piece that is gone is the
// restored one and goes; whatever moveAside took goes back where it was.
void moveBack(const app::DataLayout& data, const fs::path& aside) {
  std::error_code ignored;
  if (!fs::exists(stagedDatabase(data)) && fs::exists(aside / "database.sqlite")) {
    fs::remove(data.database, ignored);
  }
  if (!fs::exists(stagedImages(data)) && fs::exists(aside / "illusts")) {
    fs::remove_all(data.illusts, ignored);
  }
  for (const char* suffix : {"", "-wal", "-shm"}) {
    const fs::path from = aside / ("database.sqlite" + std::string(suffix));
    if (fs::exists(from)) fs::rename(from, data.database.string() + suffix, ignored);
  }
  if (fs::exists(aside / "illusts") && !fs::exists(data.illusts)) {
    fs::rename(aside / "illusts", data.illusts, ignored);
  }
  fs::remove_all(aside, ignored);
  removeStaged(data);
  (void)app::SyncToDisk(data.root);
  removeRestoreJournal(data);
}

// The steps of a journaled restore, each of which can be taken again after a stop: the current
// archive aside, the restored database and images in place, the archive moved aside made a
// listed backup, the journal gone.
std::expected<std::optional<std::string>, std::string> finishRestore(
    const app::DataLayout& data, const RestoreJournal& journal) {
  const fs::path partial = data.backups / ("." + journal.aside + ".partial");
  app::FaultPoint("restore-aside");
  if (auto why = moveAside(data, partial)) {
    moveBack(data, partial);
    return std::unexpected(*why);
  }
  std::error_code error;
  app::FaultPoint("restore-database");
  if (fs::exists(stagedDatabase(data))) fs::rename(stagedDatabase(data), data.database, error);
  app::FaultPoint("restore-images");
  if (!error && fs::exists(stagedImages(data))) {
    fs::rename(stagedImages(data), data.illusts, error);
  }
  if (error) {
    moveBack(data, partial);
    return std::unexpected("cannot put the backup in place: " + error.message());
  }
  (void)app::SyncToDisk(data.root);
  app::FaultPoint("restore-placed");
  // From here the restore has happened; the manifest only makes the old state listable. An
  // archive that had no database yet leaves nothing worth keeping.
  if (fs::exists(partial)) {
    if (!fs::exists(partial / "database.sqlite")) {
      fs::remove_all(partial, error);
    } else {
      BackupInfo aside;
      aside.name = journal.aside;
      aside.kind = "before-restore";
      aside.createdAt = journal.createdAt;
      describeAside(partial, aside);
      (void)WriteBackupManifest(partial, aside);
      fs::rename(partial, data.backups / aside.name, error);
    }
  }
  removeRestoreJournal(data);
  return journal.backup;
}

}  // namespace

bool RestoreUnfinished(const app::DataLayout& data) {
  return fs::exists(restoreJournalFile(data));
}

std::expected<std::optional<std::string>, std::string> ApplyPendingRestore(
    const app::DataLayout& data, Clock::time_point now) {
  if (RestoreUnfinished(data)) {
    if (auto journal = readRestoreJournal(data)) return finishRestore(data, *journal);
    // A journal that cannot be read was never written whole: nothing had moved yet.
    removeRestoreJournal(data);
  }
  removeStaged(data);  // copies left by a restore stopped while staging, which nothing names
  const auto name = PendingRestore(data);
  if (!name) {
    if (fs::exists(restoreMark(data))) CancelRestore(data);
    return std::nullopt;
  }
  CancelRestore(data);  // one attempt: a restore that fails is not retried at every start
  const auto backup = FindBackup(data, *name);
  if (!backup) return std::unexpected("backup " + *name + " no longer exists");
  const fs::path source = data.backups / *name;

  if (auto why = stageRestore(source, stagedDatabase(data), stagedImages(data))) {
    removeStaged(data);
    return std::unexpected(*why);
  }
  app::FaultPoint("restore-staged");
  RestoreJournal journal;
  journal.backup = *name;
  journal.aside = utils::FreeName(data.backups, utils::TimeName(now));
  journal.createdAt = utils::LocalRFC3339(now);
  // The staged copy must be on disk before the journal lets it replace the current database.
  if (!app::SyncToDisk(stagedDatabase(data)) || !app::SyncToDisk(data.root) ||
      !writeRestoreJournal(data, journal)) {
    removeStaged(data);
    removeRestoreJournal(data);
    return std::unexpected("cannot write the restore's journal");
  }
  return finishRestore(data, journal);
}

}  // namespace vistrelle::archive
