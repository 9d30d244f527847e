// Backups on another drive: incremental, each complete on its own, refused or failed cleanly when
// the drive is missing or full, and restorable.

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sched.h>
#include <sys/mount.h>
#endif

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "archive/backup.hpp"
#include "archive/restore.hpp"
#include "support/live_archive.hpp"
#include "utils/file_ops.hpp"

namespace vistrelle::testing {
namespace {

namespace fs = std::filesystem;

// A file that can't be read comes back as "<missing>", so a comparison against expected content
// fails with readable text instead of stopping the test.
std::string ReadWhole(const fs::path& file) {
  return utils::ReadWholeFile(file).value_or("<missing>");
}

class BackupDestinationTest : public ::testing::Test {
 protected:
  static const app::Context& ctx() { return app::Context::Background(); }

  // The members are already initialised when this body runs, so the folder is made inside the live
  // archive's directory.
  BackupDestinationTest() { fs::create_directory(drive_); }

  // A failed backup is recorded as a non-fatal failure and yields an empty BackupInfo, because
  // gtest's ASSERT macros can't be used in a function that returns a value.
  archive::BackupInfo backUp(archive::Clock::time_point at) {
    auto made = archive::CreateBackupAt(kData, drive_, "manual", at, ctx());
    EXPECT_TRUE(made) << made.error().message;
    return made ? *made : archive::BackupInfo{};
  }
  fs::path image(const archive::BackupInfo& backup, const std::string& id) const {
    return drive_ / archive::kDestinationFolder / backup.name / "illusts" / (id + ".webp");
  }

  // Must stay declared before drive_, whose initialiser calls archive_.Dir(); members are
  // initialised in declaration order.
  LiveArchive archive_;
  // Another folder standing in for the drive: outside data/, as the page requires.
  fs::path drive_ = archive_.Dir() / "drive";
  // A fixed start to which the tests add whole hours, so the order of backups doesn't depend on
  // the machine's clock.
  archive::Clock::time_point monday_ = archive::Clock::from_time_t(1714532400);
};

TEST_F(BackupDestinationTest, aSecondBackupCopiesOnlyNewImagesAndStaysWholeWhenTheFirstGoes) {
  archive_.AddIllust("aaaaaaaaaaaa");
  archive_.AddIllust("bbbbbbbbbbbb");
  const auto first = backUp(monday_);
  EXPECT_EQ(first.illusts, 2);
  // Copies, not links of the archive's files: the drive holds its own.
  EXPECT_FALSE(fs::equivalent(image(first, "aaaaaaaaaaaa"), "data/illusts/aaaaaaaaaaaa.webp"));

  archive_.AddIllust("cccccccccccc");
  const auto second = backUp(monday_ + std::chrono::hours(24));
  EXPECT_EQ(second.illusts, 3);
  // fs::equivalent compares file identity, not content: true here means both backups name one file
  // on the drive, so the unchanged image takes no second copy.
  EXPECT_TRUE(fs::equivalent(image(second, "aaaaaaaaaaaa"), image(first, "aaaaaaaaaaaa")));
  EXPECT_TRUE(fs::equivalent(image(second, "bbbbbbbbbbbb"), image(first, "bbbbbbbbbbbb")));
  EXPECT_FALSE(fs::equivalent(image(second, "cccccccccccc"), "data/illusts/cccccccccccc.webp"));

  // An image replaced in the archive since (a repair, a restore) is copied again, not linked.
  WriteFileAt("data/illusts/bbbbbbbbbbbb.webp", "another image of b");
  const auto third = backUp(monday_ + std::chrono::hours(48));
  EXPECT_FALSE(fs::equivalent(image(third, "bbbbbbbbbbbb"), image(second, "bbbbbbbbbbbb")));

  // Both neighbours go: the first shares its files with the second, and the third was made after b
  // was replaced. A shared file must live on while the second backup still names it.
  ASSERT_TRUE(archive::RemoveBackupAt(drive_, first.name));
  ASSERT_TRUE(archive::RemoveBackupAt(drive_, third.name));
  const auto left = archive::ListBackupsAt(drive_);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].name, second.name);
  for (const char* id : {"aaaaaaaaaaaa", "bbbbbbbbbbbb", "cccccccccccc"}) {
    // For b this expects the old text, not "another image of b", so the third backup must not have
    // written through the file it could have shared.
    EXPECT_EQ(ReadWhole(image(second, id)), std::string("image of ") + id);
  }
  EXPECT_EQ(QueryRows(drive_ / archive::kDestinationFolder / second.name / "database.sqlite",
                      "SELECT count(*) FROM illusts")[0][0],
            "3");
  // Nothing of the drive's backups is beside the archive.
  EXPECT_TRUE(archive::ListBackups(kData).empty());
}

TEST_F(BackupDestinationTest, aMissingDriveIsRefusedWithoutWritingAnything) {
  archive_.AddIllust("aaaaaaaaaaaa");
  const fs::path unplugged = archive_.Dir() / "unplugged";
  auto made = archive::CreateBackupAt(kData, unplugged, "manual", monday_, ctx());
  ASSERT_FALSE(made);
  EXPECT_TRUE(made.error().unavailable);
  // Creating the missing path would put the backup on whatever disk holds the parent folder.
  EXPECT_FALSE(fs::exists(unplugged));
}

TEST_F(BackupDestinationTest, aFullDriveFailsAndLeavesTheEarlierBackupsAsTheyWere) {
#ifdef _WIN32
  GTEST_SKIP() << "a small drive is made with a tmpfs in a mount namespace: Linux only";
#else
  // A private mount namespace needs privileges that many environments withhold, so a refusal skips
  // the test.
  if (unshare(CLONE_NEWNS) != 0) GTEST_SKIP() << "no mount namespace: " << std::strerror(errno);
  // Makes every mount private first; otherwise the tmpfs below could propagate out of this
  // namespace.
  ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
  ASSERT_EQ(mount("tmpfs", drive_.c_str(), "tmpfs", 0, "size=2m"), 0) << std::strerror(errno);

  // The sizes force the failure: the first backup's one 256 KiB image fits in 2 MiB, but twelve
  // new ones need 3 MiB, even if the old image is linked at no cost.
  const std::string quarterMegabyte(256 * 1024, 'x');
  WriteFileAt("data/illusts/aaaaaaaaaaaa.webp", quarterMegabyte);
  MakeIllust(archive_.Client(), "aaaaaaaaaaaa", ArchiveTime(0));
  const auto kept = backUp(monday_);

  for (int i = 0; i < 12; ++i) {
    // Adding 10 keeps the suffix at two digits, so ids run from bbbbbbbbbb10 to bbbbbbbbbb21, all
    // twelve characters like the others.
    const std::string id = "bbbbbbbbbb" + std::to_string(10 + i);
    WriteFileAt("data/illusts/" + id + ".webp", quarterMegabyte);
    MakeIllust(archive_.Client(), id, ArchiveTime(i + 1));
  }
  auto made =
      archive::CreateBackupAt(kData, drive_, "manual", monday_ + std::chrono::hours(24), ctx());
  ASSERT_FALSE(made);
  EXPECT_TRUE(made.error().full) << made.error().message;

  const auto left = archive::ListBackupsAt(drive_);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].name, kept.name);
  EXPECT_EQ(ReadWhole(image(kept, "aaaaaaaaaaaa")), quarterMegabyte);
  // No half-made backup is left to fill the drive.
  for (const auto& entry : fs::directory_iterator(drive_ / archive::kDestinationFolder)) {
    EXPECT_EQ(entry.path().filename(), kept.name);
  }
  // Comes after the last check, since the drive's contents disappear with the mount; MNT_DETACH
  // works even if something still holds it busy.
  umount2(drive_.c_str(), MNT_DETACH);
#endif
}

TEST_F(BackupDestinationTest, aBackupOnTheDriveIsRestoredAtTheNextStart) {
  archive_.AddIllust("aaaaaaaaaaaa");
  archive_.AddIllust("bbbbbbbbbbbb");
  const auto onDrive = backUp(monday_);
  // Both the row and the image file are removed, so the restore has to bring back each of them.
  archive_.Client().Illust.Delete().Where(store::illust::IllustIDEQ("bbbbbbbbbbbb")).ExecX(ctx());
  fs::remove("data/illusts/bbbbbbbbbbbb.webp");

  auto marked = archive::MarkRestoreFromDestination(kData, drive_, onDrive.name, ctx());
  ASSERT_TRUE(marked) << marked.error().message;
  EXPECT_EQ(archive::PendingRestore(kData), *marked);
  // The refused name comes after a valid mark, and the restore below still succeeds, so a failed
  // request must leave the pending one in place.
  EXPECT_EQ(
      archive::MarkRestoreFromDestination(kData, drive_, "no-such-backup", ctx()).error().message,
      "backup not found");

  // The database is closed while the restore is applied and reopened afterwards, as across a
  // restart, so the query below reads the restored state.
  archive_.Close();
  auto restored = archive::ApplyPendingRestore(kData, monday_ + std::chrono::hours(1));
  ASSERT_TRUE(restored) << restored.error();
  archive_.Open();
  EXPECT_EQ(archive_.Select("SELECT illust_id FROM illusts ORDER BY illust_id"),
            (Rows{{"aaaaaaaaaaaa"}, {"bbbbbbbbbbbb"}}));
  EXPECT_EQ(ReadWhole("data/illusts/bbbbbbbbbbbb.webp"), "image of bbbbbbbbbbbb");
}

TEST_F(BackupDestinationTest, pruningKeepsTheNewest) {
  archive_.AddIllust("aaaaaaaaaaaa");
  // Four backups at 0, 24, 48 and 72 hours share one unchanged image; keeping 2 removes two of
  // them.
  for (int day = 0; day < 4; ++day) backUp(monday_ + std::chrono::hours(24 * day));
  archive::PruneBackupsAt(drive_, 2);
  const auto left = archive::ListBackupsAt(drive_);
  ASSERT_EQ(left.size(), 2u);
  EXPECT_GT(left[0].name, left[1].name);
  // left[1] is the older survivor, whose image must still be readable after the backups it may
  // have been linked from are pruned.
  EXPECT_EQ(ReadWhole(image(left[1], "aaaaaaaaaaaa")), "image of aaaaaaaaaaaa");
}

}  // namespace
}  // namespace vistrelle::testing
