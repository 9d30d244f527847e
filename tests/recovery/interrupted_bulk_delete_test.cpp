// A bulk deletion stopped between its commit and the removal of its files, or while removing
// them: the real executable is killed (SIGKILL) or interrupted (SIGINT) there, and the next start
// must leave every remaining record with its files, no file of a deleted one (not even set aside
// as unrecorded), and the books and links right.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <future>

#include "recovery/stop_case_name.hpp"
#include "stress/running_archive.hpp"
#include "support/images.hpp"

namespace vistrelle::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Real pictures of different sizes, the wide ones with thumbnails.
const std::vector<std::string> kPictures = {
    "webp/lossless1.webp",        "webp/lossless2.webp",    "webp/lossless4.webp",
    "webp/near_lossless_75.webp", "webp/lossy_alpha1.webp", "webp/alpha_color_cache.webp"};
constexpr size_t kDeleted = 4;

int64_t tableRows(const RunningArchive& archive, const std::string& table) {
  return std::stoll(archive.Query("SELECT count(*) FROM " + table)[0][0]);
}

struct DeleteStop {
  std::string point;
  int signal;
};

void PrintTo(const DeleteStop& stop, std::ostream* out) {
  *out << stop.point << (stop.signal == SIGINT ? " SIGINT" : " SIGKILL");
}

class BulkDeleteStopTest : public ::testing::TestWithParam<DeleteStop> {};

TEST_P(BulkDeleteStopTest, nextStartLeavesNoFileOfTheDeletedAndEveryOtherWhole) {
  const DeleteStop& stop = GetParam();
  RunningArchive archive;
  for (const auto& picture : kPictures) {
    const std::string url = DataURL(ReadBytes(TestdataPath(picture)), "data:image/webp;base64");
    ASSERT_EQ(Send("POST", "/api/illusts/register", "{\"base64\":" + Quoted(url) + "}").status,
              200);
  }
  ASSERT_EQ(Send("POST", "/api/books/create", R"({"name":"Book"})").status, 200);
  const auto books = boost::json::parse(Send("GET", "/api/books/all/").body);
  const std::string bookID(books.at(0).at("bookID").as_string());
  ASSERT_EQ(Send("POST", "/api/illusts/bulk",
                 R"({"action":"addToBook","query":"","bookID":)" + Quoted(bookID) + "}")
                .status,
            200);
  std::vector<std::string> deleted;
  for (const auto& row : archive.Query("SELECT illust_id FROM illusts ORDER BY id")) {
    if (deleted.size() < kDeleted) deleted.push_back(row[0]);
  }
  // Registration makes the thumbnails: the wide pictures have theirs before the deletion.
  ASSERT_GT(std::distance(fs::directory_iterator(archive.thumbs()), fs::directory_iterator()), 0);
  ASSERT_EQ(archive.Stop(), 0);

  archive.Launch(stop.point);
  ASSERT_TRUE(archive.process().WaitForOutput(kArchiveReady, 60s)) << archive.process().Err();
  auto reply = std::async(std::launch::async, [&] {
    return Send("POST", "/api/illusts/bulk",
                R"({"action":"delete","illustIDs":)" + QuotedList(deleted) + "}");
  });
  ASSERT_TRUE(archive.WaitForFaultPoint(stop.point.substr(0, stop.point.find(':'))))
      << archive.process().Err();
  archive.process().Signal(stop.signal);
  archive.process().Wait(60s);
  reply.wait();

  archive.Start();
  for (const auto& damage : archive.Damage()) ADD_FAILURE() << damage;
  EXPECT_EQ(tableRows(archive, "illusts"), static_cast<int64_t>(kPictures.size() - kDeleted));
  EXPECT_EQ(tableRows(archive, "book_illusts"), static_cast<int64_t>(kPictures.size() - kDeleted));
  EXPECT_EQ(tableRows(archive, "pending_file_removals"), 0);
  EXPECT_FALSE(fs::exists(archive.root() / "data/unrecorded"))
      << "the deleted pictures are removed, not set aside";
  for (const auto& id : deleted) {
    EXPECT_FALSE(fs::exists(archive.illusts() / (id + ".webp"))) << id;
  }
  EXPECT_EQ(Send("GET", "/api/illusts/count").body, std::to_string(kPictures.size() - kDeleted));
  EXPECT_EQ(archive.Stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(Stops, BulkDeleteStopTest,
                         ::testing::Values(DeleteStop{"bulk-delete-committed", SIGKILL},
                                           DeleteStop{"deleted-illust-files:2", SIGKILL},
                                           DeleteStop{"bulk-delete-committed", SIGINT},
                                           DeleteStop{"deleted-illust-files:2", SIGINT}),
                         [](const auto& info) {
                           return StopCaseName(info.param.point, info.param.signal);
                         });

}  // namespace
}  // namespace vistrelle::testing
