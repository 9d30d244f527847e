#include "archive/scrub.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "support/images.hpp"
#include "support/live_archive.hpp"
#include "utils/thumbnails.hpp"
#include "utils/webp.hpp"

namespace vistrelle::testing {
namespace {

namespace fs = std::filesystem;

// A picture wide enough for two thumbnails (320 and 640), with some detail in it.
Bytes widePicture() {
  constexpr int kWidth = 700, kHeight = 400;
  Bytes pixels(size_t(kWidth) * kHeight * 3);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>((i * 7) ^ (i / 2100));
  return WritePng(kWidth, kHeight, PNG_FORMAT_RGB, pixels.data());
}

// Writes the file again with one byte changed, under a new name renamed over it: a new file, as a
// program saving over it would leave, while a backup's hard link keeps the old one.
void replaceWithChangedByte(const fs::path& file) {
  Bytes bytes = ReadBytes(file);
  bytes[bytes.size() / 2] ^= 0x5a;
  WriteFileAt(file.string() + ".new",
              std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  fs::rename(file.string() + ".new", file);
}

// Changes one byte inside the file itself: every hard link to it changes with it.
void changeByteInPlace(const fs::path& file) {
  std::fstream io(file, std::ios::binary | std::ios::in | std::ios::out);
  io.seekp(static_cast<std::streamoff>(fs::file_size(file) / 2));
  io.put('\x7f');
}

class ScrubTest : public ::testing::Test {
 protected:
  static const app::Context& ctx() { return app::Context::Background(); }

  ScrubTest() { fs::create_directories("data/thumbs"); }

  // Stored as a registration stores it: the files, the record, then the checksums.
  void add(const std::string& id, const Bytes& file) {
    ASSERT_TRUE(utils::SaveIllustAsWebp(id, file, "data/illusts", "data/thumbs"));
    MakeIllust(archive_.Client(), id, ArchiveTime(0));
    ASSERT_TRUE(
        archive::RecordChecksums(archive_.Client(), ctx(), {kData.illusts, kData.thumbs}, id));
  }
  archive::ScrubReport scrub() {
    auto report = archive::ScrubArchive(archive_.Client(), ctx(), kData);
    EXPECT_TRUE(report);
    return report ? *report : archive::ScrubReport{};
  }
  std::string backup() {
    auto made = archive::CreateBackup(kData, "manual", archive::Clock::now(), ctx());
    EXPECT_TRUE(made) << made.error().message;
    return made ? made->name : "";
  }
  static fs::path original(const std::string& id) { return "data/illusts/" + id + ".webp"; }
  static fs::path thumbnail(const std::string& id, int width) {
    return utils::ThumbnailPath("data/thumbs", id, width);
  }

  LiveArchive archive_;
};

TEST_F(ScrubTest, soundArchiveReadsEveryFileFindsNothingAndKeepsItsReport) {
  add("wide", widePicture());
  add("small", ReadBytes(TestdataPath("jpeg/testorig.jpg")));  // too narrow for thumbnails
  const auto report = scrub();
  EXPECT_TRUE(report.complete);
  EXPECT_EQ(report.illusts, 2);
  EXPECT_EQ(report.files, 4);  // two originals, two thumbnails
  EXPECT_EQ(report.bytes, static_cast<int64_t>(fs::file_size(original("wide")) +
                                               fs::file_size(original("small")) +
                                               fs::file_size(thumbnail("wide", 320)) +
                                               fs::file_size(thumbnail("wide", 640))));
  EXPECT_TRUE(report.findings.empty());
  auto kept = archive::LastScrubReport(kData.scrubReport);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->startedAt, report.startedAt);
  EXPECT_EQ(kept->files, 4);
}

struct Damage {
  std::string name;
  std::function<void()> apply;
  std::string file;     // as the finding names it
  std::string problem;  // as the finding says
  bool fromBackup;      // repaired from the backup, otherwise made again from the original
};

TEST_F(ScrubTest, damagedFilesAreFoundAndRepairedFromTheBackupOrTheOriginal) {
  add("wide", widePicture());
  const Bytes goodOriginal = ReadBytes(original("wide"));
  const std::string backupName = backup();
  const std::vector<Damage> damages = {
      {"original replaced", [] { replaceWithChangedByte(original("wide")); }, "illusts/wide.webp",
       "changed", true},
      {"original removed", [] { fs::remove(original("wide")); }, "illusts/wide.webp", "missing",
       true},
      {"thumbnail removed", [] { fs::remove(thumbnail("wide", 640)); }, "thumbs/wide_640.webp",
       "missing", false},
      {"thumbnail replaced", [] { replaceWithChangedByte(thumbnail("wide", 320)); },
       "thumbs/wide_320.webp", "changed", false},
  };
  for (const auto& damage : damages) {
    SCOPED_TRACE(damage.name);
    damage.apply();
    auto report = scrub();
    ASSERT_EQ(report.findings.size(), 1u);
    EXPECT_EQ(report.findings[0].illustID, "wide");
    EXPECT_EQ(report.findings[0].file, damage.file);
    EXPECT_EQ(report.findings[0].problem, damage.problem);
    EXPECT_EQ(report.findings[0].repairedFrom, damage.fromBackup ? backupName : "original");
    EXPECT_EQ(report.repaired, 1);
    EXPECT_EQ(report.unrepaired, 0);
    EXPECT_EQ(ReadBytes(original("wide")), goodOriginal);
    EXPECT_TRUE(fs::exists(thumbnail("wide", 320)) && fs::exists(thumbnail("wide", 640)));
    // Repaired means sound again: the next scrub finds nothing.
    EXPECT_TRUE(scrub().findings.empty());
  }
}

TEST_F(ScrubTest, originalWithoutAGoodCopyIsListedAndLeftInPlace) {
  add("linked", widePicture());
  add("sound", ReadBytes(TestdataPath("jpeg/testorig.jpg")));
  backup();
  // The backup holds hard links: a change in place reaches its copy too.
  changeByteInPlace(original("linked"));
  // Registered after the backup, so no backup has it.
  add("new", ReadBytes(TestdataPath("png/basn6a08.png")));
  fs::remove(original("new"));

  auto report = scrub();
  EXPECT_EQ(report.repaired, 0);
  EXPECT_EQ(report.unrepaired, 2);
  ASSERT_EQ(report.findings.size(), 2u);
  for (const auto& finding : report.findings) {
    EXPECT_TRUE(finding.repairedFrom.empty());
    EXPECT_EQ(finding.problem, finding.illustID == "linked" ? "changed" : "missing");
  }
  EXPECT_TRUE(fs::exists(original("linked")));
  // Still listed at the next scrub: the recorded checksum is kept, not replaced by the bad one.
  EXPECT_EQ(scrub().unrepaired, 2);
}

TEST_F(ScrubTest, filesWrittenBeforeChecksumsAreRecordedAtFirstSightUnlessDamaged) {
  add("old", widePicture());
  add("broken", ReadBytes(TestdataPath("jpeg/testorig.jpg")));
  ASSERT_TRUE(archive_.Client().config()->driver->Exec(ctx(), "DELETE FROM file_checksums", {}));
  WriteFileAt(original("broken"), "RIFF but nothing of a picture");

  auto first = scrub();
  ASSERT_EQ(first.findings.size(), 1u);
  EXPECT_EQ(first.findings[0].illustID, "broken");
  EXPECT_EQ(first.findings[0].problem, "damaged");
  EXPECT_EQ(archive_.Select("SELECT count(*) FROM file_checksums WHERE illust_id = 'old'")[0][0],
            "3");
  // Recorded now, so a later change is caught.
  replaceWithChangedByte(original("old"));
  auto second = scrub();
  ASSERT_EQ(second.findings.size(), 2u);  // "broken" is still listed
  for (const auto& finding : second.findings) {
    EXPECT_EQ(finding.problem, finding.illustID == "old" ? "changed" : "damaged");
  }
}

TEST_F(ScrubTest, checksumsGoWithTheIllustrationsRecord) {
  add("gone", widePicture());
  add("kept", ReadBytes(TestdataPath("jpeg/testorig.jpg")));
  archive_.Client().Illust.Delete().Where(store::illust::IllustIDEQ("gone")).ExecX(ctx());
  EXPECT_EQ(archive_.Select("SELECT illust_id, count(*) FROM file_checksums GROUP BY illust_id"),
            (Rows{{"kept", "1"}}));
}

TEST_F(ScrubTest, onlyOneScrubRunsAtATime) {
  add("wide", widePicture());
  ASSERT_TRUE(archive::StartScrub(archive_.Client(), ctx(), kData));
  // Shown running from the start: idle only once its report is written.
  EXPECT_TRUE(archive::CurrentScrubProgress().running ||
              archive::LastScrubReport(kData.scrubReport));
  // Either the background one still runs, or it has finished: never two at once.
  auto second = archive::ScrubArchive(archive_.Client(), ctx(), kData);
  if (!second) {
    EXPECT_TRUE(second.error().busy);
  }
  archive::WaitForScrub();
  EXPECT_TRUE(archive::LastScrubReport(kData.scrubReport));
}

}  // namespace
}  // namespace vistrelle::testing
