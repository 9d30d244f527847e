// A merge of two similar pictures stopped part-way (SIGKILL or SIGINT of the real executable at
// named steps): the next start finds both pictures as they were, or the merge whole, never a half
// of it.

#include <gtest/gtest.h>

#include <future>

#include "recovery/stop_case_name.hpp"
#include "stress/running_archive.hpp"
#include "support/images.hpp"

namespace vistrelle::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A picture of broad bands that stays recognisable at half its size.
Bytes bands(int width, int height) {
  Bytes pixels(size_t(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* p = pixels.data() + (size_t(y) * width + x) * 3;
      p[0] = uint8_t(x * 4 * 255 / width % 256);
      p[1] = uint8_t(y < height / 2 ? 40 : 220);
      p[2] = uint8_t((x + y) * 255 / (width + height));
    }
  }
  return WritePng(width, height, PNG_FORMAT_RGB, pixels.data());
}

void registerPicture(const Bytes& png, const std::string& url) {
  const auto reply =
      Send("POST", "/api/illusts/register",
           R"({"base64":")" + DataURL(png) + R"(","originalURL":)" + Quoted(url) + "}");
  EXPECT_EQ(reply.status, 200) << reply.body;
}

struct MergeStop {
  std::string point;
  int signal;
  bool merged;  // what the next start must find
};

class MergeStopTest : public ::testing::TestWithParam<MergeStop> {};

TEST_P(MergeStopTest, nextStartFindsBothPicturesOrTheMergeWhole) {
  RunningArchive archive;
  registerPicture(bands(800, 600), "https://example.com/large");
  registerPicture(bands(400, 300), "https://example.com/small");
  const auto ids = archive.Query("SELECT illust_id FROM illusts ORDER BY id");
  ASSERT_EQ(ids.size(), 2u);
  ASSERT_EQ(archive.Stop(), 0);

  archive.Launch(GetParam().point);
  ASSERT_TRUE(archive.process().WaitForOutput(kArchiveReady, 60s)) << archive.process().Err();
  auto reply = std::async(std::launch::async, [&] {
    return Send("POST", "/api/similar/merge",
                R"({"illustIDs":[)" + Quoted(ids[1][0]) + "," + Quoted(ids[0][0]) + "]}");
  });
  ASSERT_TRUE(archive.WaitForFaultPoint(GetParam().point)) << archive.process().Err();
  archive.process().Signal(GetParam().signal);
  // Ctrl+C ends the program cleanly; a merge not yet committed is rolled back with it.
  EXPECT_EQ(archive.process().Wait(60s), GetParam().signal == SIGKILL ? 128 + SIGKILL : 0);
  reply.wait();

  archive.Start();
  for (const auto& damage : archive.Damage()) ADD_FAILURE() << damage;
  const Rows expected = GetParam().merged ? Rows{{ids[0][0]}} : Rows{{ids[0][0]}, {ids[1][0]}};
  EXPECT_EQ(archive.Query("SELECT illust_id FROM illusts ORDER BY id"), expected);
  // The larger was kept, so its address stays: a half-done merge would have changed nothing else.
  EXPECT_EQ(archive.Query("SELECT original_url FROM illusts ORDER BY id")[0][0],
            "https://example.com/large");
  EXPECT_EQ(archive.Query("SELECT illust_id FROM illust_signatures ORDER BY illust_id"),
            archive.Query("SELECT illust_id FROM illusts ORDER BY illust_id"))
      << "a signature for every picture, none for one merged away";
  EXPECT_EQ(archive.Stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(Stops, MergeStopTest,
                         ::testing::Values(MergeStop{"merge-delete", SIGKILL, false},
                                           MergeStop{"merge-committed", SIGKILL, true},
                                           MergeStop{"merge-delete", SIGINT, false},
                                           MergeStop{"merge-committed", SIGINT, true}),
                         [](const auto& info) {
                           return StopCaseName(info.param.point, info.param.signal);
                         });

}  // namespace
}  // namespace vistrelle::testing
