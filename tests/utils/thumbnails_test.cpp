/*
 * Checks how thumbnails are made when an illustration is saved, how they are reported afterwards,
 * and how they are removed. Generated four-colour pictures go through SaveIllustAsWebp, and the
 * resulting files are decoded and compared with the stored original at the middle of each
 * quadrant. The fixture supplies separate folders for originals and thumbnails. The last test
 * calls the encoder directly to check cancellation and the order of its results.
 */
#include "utils/thumbnails.hpp"

#include <gtest/gtest.h>
#include <webp/decode.h>

#include <algorithm>
#include <filesystem>

#include "support/images.hpp"
#include "support/sandbox.hpp"

namespace vistrelle::utils {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::Decoded;

// Four flat quadrants; the top right one half transparent. Thumbnails must keep each quadrant's
// colour and alpha away from the borders between them.
constexpr uint8_t kQuadrants[4][4] = {
    {220, 30, 40, 255}, {200, 100, 50, 128}, {20, 160, 60, 255}, {30, 40, 210, 255}};

Bytes quadrantPng(int width, int height) {
  // Widening the first factor makes the whole product size_t arithmetic, not int.
  Bytes pixels(size_t(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // The bottom half adds 2 and the right half adds 1. In a 1000x500 picture, x = 600 and y =
      // 100 give index 1, the half-transparent top right.
      const uint8_t* colour = kQuadrants[(y >= height / 2) * 2 + (x >= width / 2)];
      std::copy(colour, colour + 4, pixels.begin() + (size_t(y) * width + x) * 4);
    }
  }
  return testing::WritePng(width, height, PNG_FORMAT_RGBA, pixels.data());
}

// GoogleTest builds a new fixture for each test, so each starts with both folders empty. sandbox_
// is a member and thus exists before the constructor body creates folders in it.
class ThumbnailsTest : public ::testing::Test {
 protected:
  ThumbnailsTest() {
    fs::create_directory(illusts());
    fs::create_directory(thumbs());
  }
  fs::path illusts() const { return sandbox_.path() / "illusts"; }
  fs::path thumbs() const { return sandbox_.path() / "thumbs"; }

  std::vector<std::string> thumbFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(thumbs())) {
      names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no fixed order. Sorting is by text, so "id_1280.webp" comes before
    // "id_320.webp", and expected lists must be written that way.
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  testing::Sandbox sandbox_;
};

struct SizeCase {
  int width, height;
  std::vector<std::string> files;
};

// ThumbnailsTest already derives from ::testing::Test, so the parameter comes from the bare
// interface; TestWithParam would add a second Test base.
class ThumbnailSizes : public ThumbnailsTest, public ::testing::WithParamInterface<SizeCase> {};

// Registration makes the sizes below the original's width, as lossy WebP with the original's
// proportions, colours and transparency.
TEST_P(ThumbnailSizes, AreMadeBelowTheOriginalsWidth) {
  const SizeCase& c = GetParam();
  ASSERT_TRUE(SaveIllustAsWebp("id", quadrantPng(c.width, c.height), illusts(), thumbs()));
  // The literal names check the set of sizes independently of ThumbnailWidths, which drives the
  // loop below.
  EXPECT_EQ(thumbFiles(), c.files);

  const Decoded original = testing::DecodeWebpFile(illusts() / "id.webp");
  for (int width : ThumbnailWidths(c.width)) {
    SCOPED_TRACE(width);
    const fs::path path = ThumbnailPath(thumbs(), "id", width);
    const Bytes file = testing::ReadBytes(path);
    WebPBitstreamFeatures features{};
    ASSERT_EQ(WebPGetFeatures(file.data(), file.size(), &features), VP8_STATUS_OK);
    EXPECT_EQ(features.format, 1) << "not lossy";
    EXPECT_TRUE(features.has_alpha);

    const Decoded thumb = testing::DecodeWebpFile(path);
    EXPECT_EQ(thumb.width, width);
    // Adding half the divisor rounds the height to the nearest pixel: 1500x1000 at width 640 gives
    // 640750 / 1500 = 427, where plain division would give 426.
    EXPECT_EQ(thumb.height, (c.height * width + c.width / 2) / c.width);
    // The middle of each quadrant, against the stored original's pixel there.
    for (auto [fx, fy] : {std::pair{1, 1}, {3, 1}, {1, 3}, {3, 3}}) {
      // fx and fy are quarters of the size, so 1 and 3 land in the middle of a quadrant, far from
      // the borders where scaling blends colours.
      const uint8_t* got = thumb.At(thumb.width * fx / 4, thumb.height * fy / 4);
      const uint8_t* want = original.At(original.width * fx / 4, original.height * fy / 4);
      for (int channel = 0; channel < 4; ++channel) {
        // Lossy coding and scaling shift values slightly, so each channel, alpha included, may
        // differ by up to 8.
        EXPECT_NEAR(got[channel], want[channel], 8) << "quadrant " << fx << "," << fy;
      }
    }
  }
}

// A size is made only when strictly smaller than the original's width: 640 gets just 320, 321
// still gets it, and 320 gets nothing. Height plays no part, as 700x1400 has no 1280 thumbnail.
INSTANTIATE_TEST_SUITE_P(
    Widths, ThumbnailSizes,
    ::testing::Values(SizeCase{1500, 1000, {"id_1280.webp", "id_320.webp", "id_640.webp"}},
                      SizeCase{700, 1400, {"id_320.webp", "id_640.webp"}},
                      SizeCase{640, 64, {"id_320.webp"}}, SizeCase{321, 20, {"id_320.webp"}},
                      SizeCase{320, 320, {}}, SizeCase{40, 30, {}}));

TEST_F(ThumbnailsTest, AreNotMadeWithoutADirectoryNorForAFailedIntake) {
  ASSERT_TRUE(SaveIllustAsWebp("id", quadrantPng(700, 100), illusts()));
  EXPECT_TRUE(thumbFiles().empty());
  // Three zero bytes are no image, so the save fails, and it must fail without leaving thumbnails
  // behind.
  EXPECT_FALSE(SaveIllustAsWebp("bad", Bytes{0, 0, 0}, illusts(), thumbs()));
  EXPECT_TRUE(thumbFiles().empty());
}

TEST_F(ThumbnailsTest, ImageFactsComeFromTheOriginalsHeaderAndTheFilesPresent) {
  ASSERT_TRUE(SaveIllustAsWebp("id", quadrantPng(1000, 500), illusts(), thumbs()));
  auto image = ReadIllustImage(illusts(), thumbs(), "id");
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 1000);
  EXPECT_EQ(image->height, 500);
  EXPECT_EQ(image->thumbs, (std::vector<int>{320, 640}));

  // The list reflects the files on disk, not what the width would allow: with the 320 file gone,
  // only 640 is reported.
  fs::remove(ThumbnailPath(thumbs(), "id", 320));
  EXPECT_EQ(ReadIllustImage(illusts(), thumbs(), "id")->thumbs, std::vector<int>{640});

  RemoveThumbnails(thumbs(), "id");
  EXPECT_TRUE(thumbFiles().empty());
  RemoveThumbnails(thumbs(), "id");  // nothing left to remove is no failure

  EXPECT_FALSE(ReadIllustImage(illusts(), thumbs(), "missing"));
  // The temporary stream closes at the end of the statement, so the file is on disk before it is
  // read.
  std::ofstream(illusts() / "junk.webp") << "RIFF\x10\0\0\0WEBPVP8L junk";
  EXPECT_FALSE(ReadIllustImage(illusts(), thumbs(), "junk"));
}

TEST(EncodeThumbnails, StopsWhenTheContextIsCancelled) {
  app::Context cancelled;
  cancelled.Cancel();
  // 800 is wide enough for the 640 and 320 sizes, so there is work that the cancelled context must
  // stop.
  Pixels pixels = AllocatePixels(PixelForm::RGB, 800, 600);
  std::fill_n(pixels.data.get(), pixels.size, uint8_t{90});
  EXPECT_FALSE(EncodeThumbnails(std::move(pixels), cancelled));

  // The first buffer was moved into the cancelled call, so the second run needs a new one. It
  // shows that the same input succeeds without cancellation.
  Pixels again = AllocatePixels(PixelForm::RGB, 800, 600);
  std::fill_n(again.data.get(), again.size, uint8_t{90});
  auto made = EncodeThumbnails(std::move(again), app::Context::Background());
  ASSERT_TRUE(made);
  ASSERT_EQ(made->size(), 2u);
  EXPECT_EQ((*made)[0].width, 640);  // largest first
  EXPECT_EQ((*made)[1].width, 320);
}

}  // namespace
}  // namespace vistrelle::utils
