/*
 * Runs backup, restore and pruning against a live archive under data/, with real files and a real
 * SQLite database. The tests make backups with CreateBackup at a chosen time, then check the
 * returned record, the folder on disk and ListBackups against each other. A restore takes two
 * steps: MarkRestore notes the name while the archive is in use, and ApplyPendingRestore swaps the
 * files after the archive is closed. The first test adds twenty writer threads, and its helpers
 * keep one book for each illustration so that a torn copy shows up in plain counts.
 */
#include "archive/backup.hpp"
#include "archive/restore.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/live_archive.hpp"

namespace vistrelle::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Passed in place of the current time, so a test can repeat the same second or step by exact hours
// and days.
const archive::Clock::time_point kMonday = archive::Clock::from_time_t(1714532400);

// An illustration and a book named after it, in one transaction, image written first as the
// registration does: a consistent snapshot has exactly as many books as illustrations.
void addPair(store::Client& client, const std::string& id) {
  // The file has to exist before the commit makes its record visible. A snapshot taken in between
  // would otherwise list an illustration without an image, and that fails the whole backup.
  WriteFileAt("data/illusts/" + id + ".webp", "image of " + id);
  auto tx = client.Tx(app::Context::Background());
  ASSERT_TRUE(tx);
  auto illust = (*tx)
                    ->Illust.Create()
                    .SetIllustID(id)
                    .SetCreatedAt(ArchiveTime(0))
                    .SetSha1Hash("sha1-" + id)
                    .SetOriginalURL("https://example.com/" + id)
                    .SaveX(app::Context::Background());
  (*tx)
      ->Book.Create()
      .SetBookID("b" + id)
      .SetCreatedAt(ArchiveTime(0))
      .SetBookName(id)
      .AddIllusts({illust})
      .SaveX(app::Context::Background());
  ASSERT_TRUE((*tx)->Commit());
}

// Deletes a pair as the delete endpoint does: records first, then the image.
void removePair(store::Client& client, const std::string& id) {
  auto tx = client.Tx(app::Context::Background());
  ASSERT_TRUE(tx);
  (*tx)->Illust.Delete().Where(store::illust::IllustIDEQ(id)).ExecX(app::Context::Background());
  (*tx)->Book.Delete().Where(store::book::BookIDEQ("b" + id)).ExecX(app::Context::Background());
  ASSERT_TRUE((*tx)->Commit());
  std::error_code error;
  // A running backup may still have to copy this image for a record in its snapshot, so the file
  // goes through the archive's own removal, which can put it off, and not through fs::remove.
  archive::RemoveIllustImage("data/illusts/" + id + ".webp", error);
  ASSERT_FALSE(error);
}

// The table name is pasted into the SQL, so pass only literals. The number comes back as text,
// which is enough to compare two counts for equality.
std::string count(const fs::path& db, const std::string& table) {
  return QueryRows(db, "SELECT count(*) FROM " + table)[0][0];
}

TEST(BackupTest, backupDuringTwentyConcurrentWritersIsConsistentAndComplete) {
  LiveArchive archive;
  // 600 seeds give each of the 20 writers a block of 30 to delete from.
  for (int i = 0; i < 600; ++i) addPair(archive.Client(), "seed" + std::to_string(i));

  std::atomic<bool> backupRunning{true};
  std::atomic<int> writesDuringBackup{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < 20; ++w) {
    writers.emplace_back([&, w] {
      // The flag is read only between passes, so a writer always finishes its pass and leaves no
      // pair half added or half removed when it is joined.
      for (int n = 0; backupRunning; ++n) {
        const std::string id = "w" + std::to_string(w) + "-" + std::to_string(n);
        addPair(archive.Client(), id);
        // Every writer also deletes: of its own pairs, and of the seeded ones the backup copies.
        if (n % 3 == 2)
          removePair(archive.Client(), "w" + std::to_string(w) + "-" + std::to_string(n - 1));
        // Every fifth pass takes the next seed of the writer's own block: writer 3 at n = 4, 9 and
        // 14 deletes seed90, seed91 and seed92. The blocks stay apart while n is below 150.
        if (n % 5 == 4) removePair(archive.Client(), "seed" + std::to_string(w * 30 + n / 5));
        // The flag is read again because the backup may have ended during this pass, which then
        // must not count.
        if (backupRunning) ++writesDuringBackup;
      }
    });
  }
  // A head start, so that the backup begins while writes are already under way.
  std::this_thread::sleep_for(20ms);
  auto made = archive::CreateBackup(kData, "manual", kMonday, app::Context::Background());
  // Stop and join the writers before the first ASSERT. A failed ASSERT returns from the test, and
  // destroying a thread that is still joinable ends the whole process.
  backupRunning = false;
  for (auto& t : writers) t.join();
  ASSERT_TRUE(made) << made.error().message;
  EXPECT_GT(writesDuringBackup.load(), 0);

  const fs::path folder = fs::path("data/backups") / made->name;
  const fs::path copy = folder / "database.sqlite";
  EXPECT_EQ(QueryRows(copy, "PRAGMA integrity_check")[0][0], "ok");
  EXPECT_TRUE(QueryRows(copy, "PRAGMA foreign_key_check").empty());
  // A WAL file can hold committed pages that the main file lacks. The copy has to be complete as a
  // single file.
  EXPECT_FALSE(fs::exists(folder / "database.sqlite-wal"));
  // Every book still holds its own illustration: no transaction was copied in halves.
  EXPECT_EQ(count(copy, "illusts"), count(copy, "books"));
  // Equal counts could still hide a book tied to the wrong illustration. The join keeps only books
  // linked to the illustration they are named after, so it must lose none.
  EXPECT_EQ(QueryRows(copy,
                      "SELECT count(*) FROM books b JOIN book_illusts bi ON bi.book_id = b.id "
                      "JOIN illusts i ON i.id = bi.illust_id AND i.illust_id = b.book_name")[0][0],
            count(copy, "books"));
  const auto ids = QueryRows(copy, "SELECT illust_id FROM illusts");
  // Compared with the copy's own rows, because the live archive kept changing after the snapshot.
  EXPECT_EQ(made->illusts, static_cast<int64_t>(ids.size()));
  for (const auto& row : ids) {
    EXPECT_TRUE(fs::exists(folder / "illusts" / (row[0] + ".webp"))) << row[0];
  }
  // Images put off during the backup are gone now that it is over.
  for (const auto& row : archive.Select("SELECT book_name FROM books")) {
    EXPECT_TRUE(fs::exists("data/illusts/" + row[0] + ".webp")) << row[0];
  }
  // The loop above shows that no image is missing; equal numbers show that none is left over.
  EXPECT_EQ(std::distance(fs::directory_iterator("data/illusts"), fs::directory_iterator{}),
            std::stoll(archive.Select("SELECT count(*) FROM illusts")[0][0]));

  const auto listed = archive::ListBackups(kData);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].name, made->name);
  EXPECT_EQ(listed[0].kind, "manual");
  EXPECT_GT(listed[0].bytes, 0);
  EXPECT_FALSE(archive::CurrentBackupProgress().running);
}

TEST(BackupTest, backupsMadeInTheSameSecondGetTheirOwnFolders) {
  LiveArchive archive;
  archive.AddIllust("a");
  auto first = archive::CreateBackup(kData, "manual", kMonday, app::Context::Background());
  auto second = archive::CreateBackup(kData, "manual", kMonday, app::Context::Background());
  // Both results are checked before either is dereferenced below.
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->name, second->name);
  EXPECT_EQ(second->name, first->name + "-2");
  EXPECT_EQ(archive::ListBackups(kData).size(), 2u);
}

TEST(BackupTest, missingImageFailsTheBackupAndLeavesNoFolder) {
  LiveArchive archive;
  archive.AddIllust("kept");
  archive.AddIllust("lost");
  // Only the file goes. The record stays, so the backup looks for an image that is not there.
  fs::remove("data/illusts/lost.webp");
  auto made = archive::CreateBackup(kData, "manual", kMonday, app::Context::Background());
  ASSERT_FALSE(made);
  EXPECT_NE(made.error().message.find("lost.webp"), std::string::npos);
  EXPECT_TRUE(archive::ListBackups(kData).empty());
  // Looks at the disk itself, so a half-made folder that the listing might pass over is caught
  // too. is_empty throws if data/backups does not exist.
  EXPECT_TRUE(fs::is_empty("data/backups"));
}

TEST(BackupTest, cancelledBackupLeavesNothing) {
  LiveArchive archive;
  archive.AddIllust("a");
  app::Context cancelled;
  // Cancelled before the call, so the backup starts with a context that is already over.
  cancelled.Cancel();
  EXPECT_FALSE(archive::CreateBackup(kData, "manual", kMonday, cancelled));
  EXPECT_TRUE(fs::is_empty("data/backups"));
}

TEST(BackupTest, restoreAtStartPutsTheBackupInPlaceAndCanBeUndone) {
  LiveArchive archive;
  archive.AddIllust("before");
  auto made = archive::CreateBackup(kData, "manual", kMonday, app::Context::Background());
  ASSERT_TRUE(made);
  // This illustration and the tag are newer than the backup, so the restore has to take both away.
  archive.AddIllust("after");
  MakeTag(archive.Client(), "tagAfter0001", "after");

  ASSERT_TRUE(archive::MarkRestore(kData, made->name));
  EXPECT_EQ(archive::PendingRestore(kData), made->name);
  // The restore replaces the database file, so the archive is closed first, as it would be at
  // program start.
  archive.Close();
  auto restored = archive::ApplyPendingRestore(kData, kMonday + 1h);
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(*restored, made->name);
  EXPECT_FALSE(archive::PendingRestore(kData));

  EXPECT_EQ(archive.Select("SELECT illust_id FROM illusts"), Rows({{"before"}}));
  EXPECT_TRUE(archive.Select("SELECT * FROM tags").empty());
  EXPECT_TRUE(fs::exists("data/illusts/before.webp"));
  EXPECT_FALSE(fs::exists("data/illusts/after.webp"));
  // The backup itself is untouched by the restored archive's later writes.
  EXPECT_EQ(QueryRows(fs::path("data/backups") / made->name / "database.sqlite",
                      "SELECT count(*) FROM illusts")[0][0],
            "1");

  // What was there before is one more backup, and restoring it undoes the restore.
  const auto backups = archive::ListBackups(kData);
  ASSERT_EQ(backups.size(), 2u);
  EXPECT_EQ(backups[0].kind, "before-restore");
  // Both "before" and "after": the state just ahead of the restore, not the restored one.
  EXPECT_EQ(backups[0].illusts, 2);
  archive.Open();
  // A change made after the first restore, which undoing that restore must remove as well.
  archive.AddIllust("restored-then");
  archive.Close();
  ASSERT_TRUE(archive::MarkRestore(kData, backups[0].name));
  ASSERT_TRUE(archive::ApplyPendingRestore(kData, kMonday + 2h));
  archive.Open();
  EXPECT_EQ(archive.Select("SELECT illust_id FROM illusts ORDER BY illust_id"),
            Rows({{"after"}, {"before"}}));
  EXPECT_EQ(archive.Select("SELECT official_name FROM tags"), Rows({{"after"}}));
  EXPECT_TRUE(fs::exists("data/illusts/after.webp"));
  // The manual backup, the one made before the first restore and the one made before the undo.
  EXPECT_EQ(archive::ListBackups(kData).size(), 3u);
}

TEST(BackupTest, restoreOfAVanishedBackupLeavesTheArchiveAndDropsTheMark) {
  LiveArchive archive;
  archive.AddIllust("current");
  auto made = archive::CreateBackup(kData, "manual", kMonday, app::Context::Background());
  ASSERT_TRUE(made);
  ASSERT_TRUE(archive::MarkRestore(kData, made->name));
  // Removed after marking, so MarkRestore still accepts the name and the failure comes only when
  // the restore is applied.
  fs::remove(fs::path("data/backups") / made->name / "database.sqlite");
  archive.Close();
  auto restored = archive::ApplyPendingRestore(kData, kMonday + 1h);
  EXPECT_FALSE(restored);
  // A mark that stayed would make the same restore fail again at the next start.
  EXPECT_FALSE(archive::PendingRestore(kData));
  EXPECT_EQ(archive.Select("SELECT illust_id FROM illusts"), Rows({{"current"}}));
  EXPECT_TRUE(fs::exists("data/illusts/current.webp"));
  EXPECT_EQ(archive::ListBackups(kData).size(),
            1u);  // no before-restore backup of a restore not made
  EXPECT_FALSE(fs::exists("data/.restore-database.sqlite"));
}

TEST(BackupTest, namesFromOutsideNeverLeaveTheBackupsFolder) {
  LiveArchive archive;
  fs::create_directories("data/backups");
  // The path resolves to data/victim, a real folder with a backup.json in it, so "../victim" must
  // be refused for its name and not because nothing is there. data/backups is created first
  // because the ".." step needs it to exist.
  WriteFileAt("data/backups/../victim/backup.json", "{}");
  // Joined to the backups folder, ".." would mean data/ and the empty name the backups folder
  // itself, while an absolute path replaces the base altogether.
  for (const std::string name : {"../victim", "..", "", "/tmp", "a/b"}) {
    EXPECT_FALSE(archive::MarkRestore(kData, name)) << name;
    EXPECT_FALSE(archive::RemoveBackup(kData, name)) << name;
  }
  EXPECT_TRUE(fs::exists("data/victim/backup.json"));
}

TEST(BackupTest, keepSettingIsBoundedAndRemembered) {
  LiveArchive archive;
  EXPECT_EQ(archive::BackupKeep(kData), archive::kDefaultBackupKeep);
  EXPECT_FALSE(archive::SetBackupKeep(kData, 0));
  EXPECT_FALSE(archive::SetBackupKeep(kData, archive::kMaxBackupKeep + 1));
  EXPECT_TRUE(archive::SetBackupKeep(kData, 3));
  EXPECT_EQ(archive::BackupKeep(kData), 3);
}

TEST(BackupTest, pruningSparesTheBackupMarkedForRestoreAndALoweredKeepPrunesAtOnce) {
  LiveArchive archive;
  archive.AddIllust("a");
  std::vector<std::string> daily;
  for (int day = 0; day < 4; ++day) {
    auto made =
        archive::CreateBackup(kData, "daily", kMonday + day * 24h, app::Context::Background());
    ASSERT_TRUE(made);
    daily.push_back(made->name);
  }
  // Older than every daily backup, yet it must survive: pruning counts only backups of the kind it
  // is given.
  ASSERT_TRUE(archive::CreateBackup(kData, "manual", kMonday - 1h, app::Context::Background()));
  auto names = [] {
    std::vector<std::string> out;
    for (const auto& b : archive::ListBackups(kData)) out.push_back(b.kind + " " + b.name);
    return out;
  };

  ASSERT_TRUE(archive::MarkRestore(kData, daily[0]));
  archive::PruneBackups(kData, "daily", 2);
  // Of the daily backups, [3] and [2] are the newest two, [1] is pruned and [0] stays because it
  // is marked. With the manual one that makes four.
  EXPECT_EQ(names().size(), 4u);
  EXPECT_EQ(archive::PendingRestore(kData), daily[0]);
  EXPECT_TRUE(archive::SetBackupKeep(kData, 1));  // no daily run needed
  const auto kept = names();
  // Keeping one now drops [2] as well. The marked [0] does not use up the single place, which goes
  // to [3]; the listing runs from newest to oldest.
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[0], "daily " + daily[3]);
  EXPECT_EQ(kept[1], "daily " + daily[0]);
  EXPECT_EQ(kept[2].substr(0, 6), "manual");
  EXPECT_EQ(archive::PendingRestore(kData), daily[0]);
}

}  // namespace
}  // namespace vistrelle::testing
