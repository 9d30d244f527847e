// The background thumbnail job on a real archive: originals on disk, records in a real store.

#include "jobs/thumbnail_filler.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "store/store_fixture.hpp"
#include "support/archive.hpp"
#include "support/images.hpp"
#include "utils/thumbnails.hpp"
#include "utils/webp.hpp"

namespace vistrelle::jobs {
namespace {

namespace fs = std::filesystem;
using testing::ArchiveTime;

size_t countOf(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Four illustrations, newest first: "complete" has all its thumbnails, "partial" lost one,
// "damaged" has a broken original and "bare" has none yet.
class ThumbnailFillerTest : public store::testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    paths_ = {sandbox_.path() / "illusts", sandbox_.path() / "thumbs"};
    fs::create_directories(paths_.illusts);
    fs::create_directories(paths_.thumbs);
    Add("bare", 4, /*thumbs=*/false);
    Add("damaged", 3, true);
    Add("partial", 2, true);
    Add("complete", 1, true);
    fs::remove(utils::ThumbnailPath(paths_.thumbs, "partial", 640));
    // Cut short after its header: still recognisably a WebP file, but it cannot be decoded.
    fs::resize_file(paths_.illusts / "damaged.webp", 60);
    utils::RemoveThumbnails(paths_.thumbs, "damaged");
  }

  void Add(const std::string& id, int age, bool thumbs) {
    testing::Bytes pixels(700 * 400 * 3);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * age / 5);
    const auto png = testing::WritePng(700, 400, PNG_FORMAT_RGB, pixels.data());
    ASSERT_TRUE(
        utils::SaveIllustAsWebp(id, png, paths_.illusts, thumbs ? paths_.thumbs : fs::path()));
    testing::MakeIllust(client(), id, ArchiveTime(-age));
  }

  std::set<std::string> ThumbFiles() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(paths_.thumbs)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  ThumbnailFillPaths paths_;
  std::ostringstream progress_, log_;
};

TEST_F(ThumbnailFillerTest, makesWhatIsMissingAndPassesOverADamagedOriginalOnce) {
  const auto result = FillMissingThumbnails(client(), store::testing::Ctx(), paths_, progress_,
                                            log_, std::chrono::milliseconds(0));
  EXPECT_EQ(result.missing, 3u);
  EXPECT_EQ(result.made, 2u);
  EXPECT_EQ(result.failed, 1u);
  EXPECT_EQ(ThumbFiles(),
            (std::set<std::string>{"bare_320.webp", "bare_640.webp", "complete_320.webp",
                                   "complete_640.webp", "partial_320.webp", "partial_640.webp"}));
  EXPECT_EQ(countOf(log_.str(), "damaged"), 1u) << log_.str();
  EXPECT_EQ(countOf(log_.str(), "\n"), 1u) << log_.str();
  EXPECT_NE(progress_.str().find("サムネイルを作成中… 0/3\n"), std::string::npos);
  EXPECT_NE(progress_.str().find("サムネイルを作成中… 3/3\n"), std::string::npos);

  // The next start finds only the damaged one, tries it once more and says so once more.
  std::ostringstream progress, log;
  const auto again = FillMissingThumbnails(client(), store::testing::Ctx(), paths_, progress, log);
  EXPECT_EQ(again.missing, 1u);
  EXPECT_EQ(again.failed, 1u);
  EXPECT_EQ(countOf(log.str(), "\n"), 1u);
}

TEST_F(ThumbnailFillerTest, aCancelledContextStopsItAndTheNextRunCarriesOn) {
  app::Context cancelled;
  cancelled.Cancel();
  const auto result = FillMissingThumbnails(client(), cancelled, paths_, progress_, log_);
  EXPECT_EQ(result.made, 0u);
  EXPECT_EQ(log_.str(), "");
  EXPECT_EQ(ThumbFiles().count("bare_320.webp"), 0u);

  // Started in the background as at start-up, then stopped after it finished.
  app::Context context;
  similar::SimilarPictures similar;
  ThumbnailFiller filler(client(), context, paths_, similar);
  filler.Start();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (ThumbFiles().size() < 6 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  context.Cancel();
  filler.Stop();
  EXPECT_EQ(ThumbFiles().size(), 6u);
}

TEST_F(ThumbnailFillerTest, picturesWithoutASignatureGetOneInTheSamePassOrAfterIt) {
  similar::SimilarPictures similar;
  auto recorded = [&] {
    auto entries = similar::RecordedSignatures(client(), store::testing::Ctx());
    EXPECT_TRUE(entries);
    std::set<std::string> ids;
    for (const auto& entry : *entries) ids.insert(entry.illustID);
    return ids;
  };
  // "bare" and "partial" lack thumbnails: their signatures come of the same decode.
  FillMissingThumbnails(client(), store::testing::Ctx(), paths_, progress_, log_,
                        std::chrono::milliseconds(0), &similar);
  EXPECT_EQ(recorded(), (std::set<std::string>{"bare", "partial"}));

  const auto result = FillMissingSignatures(client(), store::testing::Ctx(), paths_.illusts,
                                            similar, progress_, log_, std::chrono::milliseconds(0));
  EXPECT_EQ(result.missing, 2u) << "complete, and damaged";
  EXPECT_EQ(result.made, 1u);
  EXPECT_EQ(result.failed, 1u);
  EXPECT_EQ(recorded(), (std::set<std::string>{"bare", "complete", "partial"}));
  EXPECT_NE(progress_.str().find("似た画像の索引を作成中… 2/2\n"), std::string::npos);
  EXPECT_FALSE(similar.SignatureProgress().Snapshot().running) << "the status read says it ended";
  // Recorded ones are not made again.
  EXPECT_EQ(FillMissingSignatures(client(), store::testing::Ctx(), paths_.illusts, similar,
                                  progress_, log_)
                .missing,
            1u);
}

}  // namespace
}  // namespace vistrelle::jobs
