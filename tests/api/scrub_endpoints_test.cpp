// The scrub endpoints through the real server: a registration records its files, and a scrub
// started from the page repairs a lost original from a backup.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "archive/scrub.hpp"
#include "support/archive.hpp"
#include "support/images.hpp"
#include "support/server.hpp"

namespace vistrelle {
namespace {

namespace fs = std::filesystem;
using testing::JSONBody;

// Follows one picture through loss and repair: it is registered, backed up and deleted from the
// illustration folder, then a scrub started over HTTP has to bring it back. The status read shows
// no earlier result at first and afterwards a single finding that names the backup used. The order
// matters, since the backup must be made while the original still exists.
TEST(ScrubEndpoints, aScrubStartedFromThePageRepairsALostOriginalAndReportsIt) {
  testing::TestServer server;
  auto status = JSONBody(server.Get("/api/scrub/status/"));
  EXPECT_TRUE(status.at("last").is_null());
  EXPECT_FALSE(status.at("progress").at("running").as_bool());
  EXPECT_EQ(server.Get("/api/scrub/run").status, 405);

  const std::string dataURL =
      testing::DataURL(testing::ReadBytes(testing::TestdataPath("png/basn6a08.png")));
  ASSERT_EQ(server
                .Post("/api/illusts/register",
                      R"({"base64":")" + dataURL + R"(","originalURL":"","tags":[]})")
                .status,
            200);
  // OnlyX expects exactly one record, which holds because this server has had a single
  // registration.
  const std::string id = server.Client().Illust.Query().OnlyX(server.Context())->IllustID;
  auto backup = server.Post("/api/backups/create", "");
  ASSERT_EQ(backup.status, 200) << backup.body;
  const fs::path original = server.Dir() / "data/illusts" / (id + ".webp");
  // Read before the removal, to compare with the repaired file byte for byte.
  const testing::Bytes stored = testing::ReadBytes(original);
  fs::remove(original);

  auto started = server.Post("/api/scrub/run", "");
  EXPECT_EQ(started.status, 200);
  EXPECT_EQ(started.body, R"("Scrub started.")");
  // The POST answers once the scrub has started, so the status and the file are read after waiting
  // for its end.
  archive::WaitForScrub();

  status = JSONBody(server.Get("/api/scrub/status/"));
  EXPECT_FALSE(status.at("progress").at("running").as_bool());
  const auto& last = status.at("last");
  EXPECT_TRUE(last.at("complete").as_bool());
  ASSERT_EQ(last.at("findings").as_array().size(), 1u);
  const auto& finding = last.at("findings").at(0);
  EXPECT_EQ(finding.at("illustID").as_string(), id);
  EXPECT_EQ(finding.at("problem").as_string(), "missing");
  EXPECT_EQ(finding.at("repairedFrom").as_string(), JSONBody(backup).at("name").as_string());
  EXPECT_EQ(testing::ReadBytes(original), stored);
}

}  // namespace
}  // namespace vistrelle
