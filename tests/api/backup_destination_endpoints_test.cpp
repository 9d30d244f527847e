// The backup destination's endpoints through the real server.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/archive.hpp"
#include "support/live_archive.hpp"
#include "support/server.hpp"

namespace vistrelle {
namespace {

namespace fs = std::filesystem;
using testing::JSONBody;

// Walks the backup destination through its life over HTTP on one server: none set, bad settings
// refused, a folder accepted and backed up to, that folder gone, and the destination forgotten.
// `settings` builds the body for the PATCH requests, and the replies and the listing show what the
// server kept. The steps share the server's stored destination and the `drive` folder, so their
// order matters.
std::string settings(const fs::path& path, int keep = 3) {
  // Forward slashes: a Windows path's backslashes would have to be escaped in JSON.
  return R"({"path":")" + path.generic_string() + R"(","keep":)" + std::to_string(keep) +
         R"(,"daily":true})";
}

TEST(BackupDestinationEndpoints, setBackUpListUnplugAndForget) {
  testing::TestServer server;
  testing::MakeIllust(server.Client(), "illust000001", testing::ArchiveTime(0));
  testing::WriteFileAt("data/illusts/illust000001.webp", "image");
  const fs::path drive = server.Dir() / "drive";
  fs::create_directory(drive);

  EXPECT_EQ(server.Post("/api/backups/destination/create", "").body,
            R"("NoDestination: No backup destination is set.")");
  // The data folder itself and `server.Dir()`, which contains it, are both refused, so overlap
  // counts in either direction. The `keep` of 0 comes with the usable `drive` folder, leaving the
  // count as the one thing to refuse.
  const struct {
    std::string body;
    std::string reply;
  } refusals[] = {
      {settings("drive"), R"("InvalidDestination: The folder must be given as a full path.")"},
      {settings(server.Dir() / "absent"), R"("InvalidDestination: The folder does not exist.")"},
      {settings(server.Dir() / "data"),
       R"("InvalidDestination: The folder must be outside the archive's data folder.")"},
      {settings(server.Dir()),
       R"("InvalidDestination: The folder must be outside the archive's data folder.")"},
      {settings(drive, 0), R"("InvalidBackupKeep: Keep between 1 and 365 daily backups.")"},
  };
  for (const auto& refusal : refusals) {
    auto reply = server.Patch("/api/backups/destination/settings", refusal.body);
    EXPECT_EQ(reply.status, 400) << refusal.body;
    EXPECT_EQ(reply.body, refusal.reply);
  }
  // A refused PATCH must store nothing, not even the valid folder that came with `keep` 0.
  EXPECT_TRUE(JSONBody(server.Get("/api/backups/destination/all/")).at("destination").is_null());

  ASSERT_EQ(server.Patch("/api/backups/destination/settings", settings(drive)).status, 200);
  auto made = server.Post("/api/backups/destination/create", "");
  ASSERT_EQ(made.status, 200) << made.body;
  EXPECT_EQ(JSONBody(made).at("illusts").as_int64(), 1);
  auto listed = JSONBody(server.Get("/api/backups/destination/all/"));
  EXPECT_TRUE(listed.at("available").as_bool());
  EXPECT_EQ(listed.at("destination").at("keep").as_int64(), 3);
  ASSERT_EQ(listed.at("backups").as_array().size(), 1u);

  // Renaming stands in for pulling the drive out: the stored path stays the same but leads
  // nowhere.
  fs::rename(drive, server.Dir() / "unplugged");
  auto missing = server.Post("/api/backups/destination/create", "");
  EXPECT_EQ(missing.status, 503);
  EXPECT_EQ(missing.body, R"("DestinationUnavailable: The destination folder is missing.")");
  // The failed backup must not create the folder again, or later backups would land beside the
  // absent drive and seem to succeed.
  EXPECT_FALSE(fs::exists(drive));
  EXPECT_FALSE(JSONBody(server.Get("/api/backups/destination/all/")).at("available").as_bool());
  EXPECT_TRUE(server.Notices().empty());

  // An empty path is not refused like the relative "drive" above: it clears the destination.
  ASSERT_EQ(server.Patch("/api/backups/destination/settings", settings("")).status, 200);
  EXPECT_TRUE(JSONBody(server.Get("/api/backups/destination/all/")).at("destination").is_null());
  EXPECT_EQ(server.Get("/api/backups/destination/create").status, 405);
}

}  // namespace
}  // namespace vistrelle
