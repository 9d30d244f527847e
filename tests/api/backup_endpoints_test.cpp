// The backup, export and import endpoints through the real server.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "archive/backup.hpp"
#include "archive/restore.hpp"
#include "support/archive.hpp"
#include "support/images.hpp"
#include "support/live_archive.hpp"
#include "support/server.hpp"
#include "support/zip_reader.hpp"
#include "support/zip_writer.hpp"

namespace vistrelle {
namespace {

namespace fs = std::filesystem;
using testing::JSONBody;

// Exercises backups, restore marks, exports and imports over HTTP, checking both the replies and
// the files left on disk. The fixture gives each test its own server, so tests share no archive
// through it, while the steps inside a test build on each other. Most tests first create an
// illustration and write its image file separately, then feed what one endpoint returns, such as a
// backup's name or a .zip, to the next. Paths starting with `data/` and those under `server.Dir()`
// reach the same archive.
class BackupEndpoints : public ::testing::Test {
 protected:
  testing::TestServer server;
};

TEST_F(BackupEndpoints, createAnswersTheVerifiedBackupAndListsIt) {
  testing::MakeIllust(server.Client(), "illust000001", testing::ArchiveTime(0));
  testing::WriteFileAt("data/illusts/illust000001.webp", "image");

  // Read before anything is backed up, so these are the starting values: no backups, `keep` at 7,
  // no restore pending and nothing running.
  auto empty = JSONBody(server.Get("/api/backups/all/"));
  EXPECT_TRUE(empty.at("backups").as_array().empty());
  EXPECT_EQ(empty.at("keep").as_int64(), 7);
  EXPECT_TRUE(empty.at("pendingRestore").is_null());
  EXPECT_FALSE(empty.at("progress").at("running").as_bool());

  auto created = server.Post("/api/backups/create", "");
  ASSERT_EQ(created.status, 200) << created.body;
  auto backup = JSONBody(created);
  const std::string name(backup.at("name").as_string());
  EXPECT_EQ(backup.at("kind").as_string(), "manual");
  EXPECT_EQ(backup.at("illusts").as_int64(), 1);
  // The name in the reply is also the folder's name under data/backups, and the image is copied
  // there along with the record.
  EXPECT_TRUE(fs::exists(server.Dir() / "data/backups" / name / "illusts/illust000001.webp"));

  auto listed = JSONBody(server.Get("/api/backups/all/"));
  ASSERT_EQ(listed.at("backups").as_array().size(), 1u);
  EXPECT_EQ(listed.at("backups").at(0).at("name").as_string(), name);

  // Marking for restore, cancelling, marking again.
  const std::string body = R"({"name":")" + name + R"("})";
  // This only records which backup to restore. The archive stays as it is, and `pendingRestore`
  // shows the mark until it is cancelled.
  EXPECT_EQ(server.Post("/api/backups/restore", body).status, 200);
  EXPECT_EQ(JSONBody(server.Get("/api/backups/all/")).at("pendingRestore").as_string(), name);
  EXPECT_EQ(server.Post("/api/backups/cancel-restore", "").status, 200);
  EXPECT_TRUE(JSONBody(server.Get("/api/backups/all/")).at("pendingRestore").is_null());

  auto deleted = server.Delete("/api/backups/delete", body);
  EXPECT_EQ(deleted.status, 200);
  EXPECT_EQ(deleted.body, R"("Backup deleted successfully.")");
  EXPECT_FALSE(fs::exists(server.Dir() / "data/backups" / name));
}

// A restore that failed at start-up is shown on the page, not only on standard error.
TEST_F(BackupEndpoints, theRestoreFailureOfThisStartIsListedUntilAnotherRestoreIsMarked) {
  EXPECT_TRUE(JSONBody(server.Get("/api/backups/all/")).at("restoreFailure").is_null());
  // Called directly rather than through a request: the test server answers from the same process,
  // so the listing sees the noted text.
  archive::NoteRestoreFailure("cannot copy the database: No space left on device");
  EXPECT_EQ(JSONBody(server.Get("/api/backups/all/")).at("restoreFailure").as_string(),
            "cannot copy the database: No space left on device");

  testing::MakeIllust(server.Client(), "illust000001", testing::ArchiveTime(0));
  testing::WriteFileAt("data/illusts/illust000001.webp", "image");
  auto created = server.Post("/api/backups/create", "");
  ASSERT_EQ(created.status, 200) << created.body;
  const std::string name(JSONBody(created).at("name").as_string());
  // Clearing the failure takes a mark that succeeds, which is why a real backup is made first; an
  // unknown name would get a 404.
  ASSERT_EQ(server.Post("/api/backups/restore", R"({"name":")" + name + R"("})").status, 200);
  EXPECT_TRUE(JSONBody(server.Get("/api/backups/all/")).at("restoreFailure").is_null());
}

// A mark that cannot be written (here a folder stands where the mark goes) is the failure it is,
// not an answer that the backup does not exist.
TEST_F(BackupEndpoints, aRestoreMarkThatCannotBeWrittenIsAFailureNotAMissingBackup) {
  testing::MakeIllust(server.Client(), "illust000001", testing::ArchiveTime(0));
  testing::WriteFileAt("data/illusts/illust000001.webp", "image");
  auto created = server.Post("/api/backups/create", "");
  ASSERT_EQ(created.status, 200) << created.body;
  const std::string name(JSONBody(created).at("name").as_string());
  // The file is there to make `restore` a folder with something in it, which neither a rename over
  // it nor a plain remove can clear away.
  testing::WriteFileAt("data/backups/restore/in-the-way", "");

  auto marked = server.Post("/api/backups/restore", R"({"name":")" + name + R"("})");
  EXPECT_EQ(marked.status, 500);
  EXPECT_EQ(marked.body, R"("InternalError: Failed to schedule the restore.")");
}

TEST_F(BackupEndpoints, refusals) {
  struct Case {
    std::string method, target, body;
    int status;
    std::string reply;
  };
  // No backup is made in this test, so the well-formed date name is simply absent, and the name
  // that climbs out of the folder gets the same 404. A `keep` of 0 parses but is out of range,
  // while "7" as a string already fails as a payload; the two 400 replies differ accordingly. The
  // accepted change comes last, for the check after the loop.
  for (const auto& c : std::vector<Case>{
           {"GET", "/api/backups/create", "", 405,
            R"("MethodNotAllowed: Only POST method is allowed.")"},
           {"POST", "/api/backups/all/", "", 405,
            R"("MethodNotAllowed: Only GET method is allowed.")"},
           {"POST", "/api/backups/restore", R"({"name":"2024-01-01_00-00-00"})", 404,
            R"("NotFound: Backup not found.")"},
           {"POST", "/api/backups/restore", R"({"name":"../../etc"})", 404,
            R"("NotFound: Backup not found.")"},
           {"DELETE", "/api/backups/delete", R"({"name":"nope"})", 404,
            R"("NotFound: Backup not found.")"},
           {"DELETE", "/api/backups/delete", "[", 400, R"("Invalid request payload")"},
           {"PATCH", "/api/backups/settings", R"({"keep":0})", 400,
            R"("InvalidBackupKeep: Keep between 1 and 365 daily backups.")"},
           {"PATCH", "/api/backups/settings", R"({"keep":"7"})", 400,
            R"("Invalid request payload")"},
           {"PATCH", "/api/backups/settings", R"({"keep":12})", 200,
            R"("Backup settings updated successfully.")"},
       }) {
    SCOPED_TRACE(c.method + " " + c.target + " " + c.body);
    auto reply = server.Send(c.method, c.target, c.body);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.reply);
  }
  // 12 differs from the starting 7, so it can only come from the accepted PATCH.
  EXPECT_EQ(JSONBody(server.Get("/api/backups/all/")).at("keep").as_int64(), 12);
}

TEST_F(BackupEndpoints, exportDownloadImport) {
  testing::MakeIllust(server.Client(), "illust000001", testing::ArchiveTime(0));
  const auto bytes = testing::ReadBytes(testing::TestdataPath("webp/lossless1.webp"));
  const std::string webp(bytes.begin(), bytes.end());  // an import decodes what it takes in
  testing::WriteFileAt("data/illusts/illust000001.webp", webp);

  auto download = server.Get("/api/exports/download");
  ASSERT_EQ(download.status, 200);
  EXPECT_EQ(download.Header("Content-Type"), "application/zip");
  // `rfind` with position 0 is a prefix test: it gives 0 on a match and `npos` otherwise. The rest
  // of the file name is left unchecked.
  EXPECT_EQ(download.Header("Content-Disposition").rfind("attachment; filename=\"vistrelle-", 0),
            0u);
  // The status is sent before the .zip is finished, so a 200 alone does not show that the whole
  // body arrived.
  EXPECT_TRUE(download.complete);
  const auto entries = testing::ReadZip(download.body);
  // One image plus archive.json makes two entries.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries.at("illust000001.webp"), webp);
  EXPECT_NE(entries.at("archive.json").find("\"illust000001\""), std::string::npos);

  auto exported = server.Post("/api/exports/create", "");
  ASSERT_EQ(exported.status, 200) << exported.body;
  const std::string path(JSONBody(exported).at("path").as_string());
  EXPECT_TRUE(fs::exists(fs::path(path) / "archive.json"));

  // The export, placed under data/imports, merges into the archive it came from: nothing new.
  fs::create_directories(server.Dir() / "data/imports");
  // Moves the exported folder instead of copying it, so the import reads exactly what the export
  // wrote, under the new name `mine`.
  fs::rename(path, server.Dir() / "data/imports/mine");
  auto status = JSONBody(server.Get("/api/transfers/status/"));
  EXPECT_EQ(status.at("importFolders"), boost::json::parse(R"(["mine"])"));
  EXPECT_FALSE(status.at("progress").at("running").as_bool());
  auto imported = server.Post("/api/imports/run", R"({"folder":"mine"})");
  ASSERT_EQ(imported.status, 200) << imported.body;
  // The illustration is still in the archive under the same ID, so it counts as merged and not as
  // added.
  EXPECT_EQ(JSONBody(imported).at("illustsMerged").as_int64(), 1);
  EXPECT_EQ(JSONBody(imported).at("illustsAdded").as_int64(), 0);

  // The folder remains but is no longer a complete export, which gives a 400; a name that matches
  // no import folder gives a 404 below.
  fs::remove(server.Dir() / "data/imports/mine/archive.json");
  auto refused = server.Post("/api/imports/run", R"({"folder":"mine"})");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body.rfind(R"("InvalidExport: )", 0), 0u) << refused.body;
  // "../imports/mine" would lead back to the existing folder if it were followed, and would then
  // answer 400 for the absent archive.json. The 404 shows that the name is not resolved as a path.
  for (const std::string folder : {"../imports/mine", "missing", ""}) {
    auto reply = server.Post("/api/imports/run", R"({"folder":")" + folder + R"("})");
    EXPECT_EQ(reply.status, 404) << folder;
    EXPECT_EQ(reply.body, R"("NotFound: Import folder not found.")");
  }
}

// The .zip the page downloaded, sent back as the body of the upload, brings back what was deleted
// since; the upload passes the guard and the method check of every write.
TEST_F(BackupEndpoints, aDownloadedZipUploadedAgainIsImported) {
  testing::MakeIllust(server.Client(), "illust000001", testing::ArchiveTime(0));
  const auto bytes = testing::ReadBytes(testing::TestdataPath("webp/lossless1.webp"));
  const std::string webp(bytes.begin(), bytes.end());
  testing::WriteFileAt("data/illusts/illust000001.webp", webp);
  auto download = server.Get("/api/exports/download");
  ASSERT_EQ(download.status, 200);
  ASSERT_EQ(server.Delete("/api/illusts/delete", R"({"illustID":"illust000001"})").status, 200);
  // Deleting the illustration must also remove its image; otherwise the byte comparison after the
  // import could pass on the old file.
  ASSERT_FALSE(fs::exists("data/illusts/illust000001.webp"));

  auto imported = testing::Fetch(server.Port(), "POST", "/api/imports/zip", download.body,
                                 {{"Content-Type", "application/zip"}});
  ASSERT_EQ(imported.status, 200) << imported.body;
  EXPECT_EQ(JSONBody(imported).at("illustsAdded").as_int64(), 1);
  // The import decodes the image but stores the original bytes, not a new encoding.
  EXPECT_EQ(testing::ReadBytes("data/illusts/illust000001.webp"), bytes);

  struct Case {
    std::string method;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    unsigned status;
    std::string reply;
  };
  // An empty `reply` means the body is not compared. The foreign `Origin` comes with the valid
  // .zip, so the 403 cannot be due to the content.
  for (const Case& c : std::vector<Case>{
           {"POST",
            "not a zip",
            {},
            400,
            R"("InvalidExport: the .zip is incomplete or is not a .zip.")"},
           {"GET", "", {}, 405, ""},
           {"POST", download.body, {{"Origin", "http://evil.example"}}, 403, ""},
       }) {
    SCOPED_TRACE(c.method + " " + c.reply);
    auto reply = testing::Fetch(server.Port(), c.method, "/api/imports/zip", c.body, c.headers);
    EXPECT_EQ(reply.status, c.status);
    if (!c.reply.empty()) {
      EXPECT_EQ(reply.body, c.reply);
    }
  }
  EXPECT_EQ(server.Get("/api/illusts/count").body, "1");
}

// The upload goes to disk as it arrives: a body past the limit every other request has (512 MiB)
// comes in, sent from a buffer of 1 MiB. The .zip's entries follow 600 MiB of other bytes, as a
// self-extracting program's do.
TEST_F(BackupEndpoints, anUploadFarLargerThanTheBodyLimitIsReadAsItArrives) {
  testing::MakeIllust(server.Client(), "illust000001", testing::ArchiveTime(0));
  const auto bytes = testing::ReadBytes(testing::TestdataPath("webp/lossless1.webp"));
  testing::WriteFileAt("data/illusts/illust000001.webp", std::string(bytes.begin(), bytes.end()));
  const auto entries = testing::ReadZip(server.Get("/api/exports/download").body);
  ASSERT_EQ(server.Delete("/api/illusts/delete", R"({"illustID":"illust000001"})").status, 200);

  constexpr uint64_t kLeading = 600ull << 20;
  std::vector<testing::ZipPart> parts;
  for (const auto& [name, data] : entries) parts.emplace_back(name, data);
  // `zip` holds just the entries; the leading bytes are passed as a count and sent separately,
  // which is why Content-Length below is the sum of the two.
  const std::string zip = testing::WriteZip(parts, kLeading);
  int fd = testing::ConnectLoopback(server.Port());
  // The request is written by hand because the body never exists in one piece: the header
  // announces the full length, then the parts follow on the same socket.
  ASSERT_TRUE(testing::SendAll(
      fd, fmt::format("POST /api/imports/zip HTTP/1.1\r\nHost: localhost\r\nContent-Length: "
                      "{}\r\n\r\n",
                      kLeading + zip.size())));
  const std::string filler(1 << 20, '\0');
  // 600 MiB in steps of 1 MiB is 600 sends. `kLeading` must stay a multiple of the filler's size,
  // or the loop would send more than Content-Length allows for and shift the .zip.
  for (uint64_t sent = 0; sent < kLeading; sent += filler.size()) {
    ASSERT_TRUE(testing::SendAll(fd, filler));
  }
  ASSERT_TRUE(testing::SendAll(fd, zip));
  auto reply = testing::ReadReply(fd);
  testing::CloseSocket(fd);
  ASSERT_EQ(reply.status, 200) << reply.body;
  // The illustration was deleted before the upload, so finding it counted as added proves the
  // entries behind the filler were read.
  EXPECT_EQ(JSONBody(reply).at("illustsAdded").as_int64(), 1);
}

// A link or an image on another site's page would make the browser export the whole archive.
TEST_F(BackupEndpoints, anotherSitesRequestForTheDownloadIsRefusedLikeItsWrites) {
  using Headers = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    Headers headers;
    unsigned status;
  };
  // Requests with neither header pass, as from clients that are not browsers. "same-site" is
  // refused like "cross-site", and so is the "null" origin, which browsers send for sandboxed
  // pages among others.
  for (const auto& c : std::vector<Case>{
           {{{"Sec-Fetch-Site", "cross-site"}}, 403},
           {{{"Sec-Fetch-Site", "same-site"}}, 403},
           {{{"Origin", "https://evil.example"}}, 403},
           {{{"Origin", "null"}}, 403},
           {{{"Sec-Fetch-Site", "same-origin"}}, 200},
           {{{"Sec-Fetch-Site", "none"}}, 200},  // typed into the address bar
           {{}, 200},
       }) {
    SCOPED_TRACE(c.headers.empty() ? "no header" : c.headers[0].first + ": " + c.headers[0].second);
    auto download = testing::Fetch(server.Port(), "GET", "/api/exports/download", "", c.headers);
    EXPECT_EQ(download.status, c.status);
    if (c.status == 403) {
      EXPECT_EQ(download.body, "");
    }
    // The same headers go to the POST that writes an export to disk, so the GET download and the
    // write must agree case by case.
    auto create = testing::Fetch(server.Port(), "POST", "/api/exports/create", "", c.headers);
    EXPECT_EQ(create.status, c.status);
  }
}

// The .zip is made while it is sent: a client that leaves half-way stops the export, which leaves
// no file behind and frees the way for the next one.
TEST_F(BackupEndpoints, aDownloadLeftHalfWayLeavesNothingBehind) {
  const std::string image(1 << 20, 'w');  // the export copies images without decoding them
  for (int i = 0; i < 24; ++i) {
    const std::string id = fmt::format("illust{:06d}", i);
    testing::MakeIllust(server.Client(), id, testing::ArchiveTime(i));
    testing::WriteFileAt("data/illusts/" + id + ".webp", image);
  }
  int fd = testing::ConnectLoopback(server.Port());
  testing::SendAll(fd, testing::FormatRequest("GET", "/api/exports/download", "", {}));
  char start[4096];
  // Waiting for the first bytes makes sure the export is under way before the client leaves;
  // closing earlier might test a request that never started one.
  ASSERT_GT(recv(fd, start, sizeof start, 0), 0);
  testing::CloseSocket(fd);  // with far more still to come than the socket buffers hold

  // The server learns of the closed connection in its own time, so the status is polled for up to
  // 600 × 100 ms, about a minute. Running out of tries does not fail here; the download that
  // follows is the real check.
  for (int i = 0; i < 600; ++i) {
    if (!JSONBody(server.Get("/api/transfers/status/")).at("progress").at("running").as_bool()) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  auto again = server.Get("/api/exports/download");
  ASSERT_EQ(again.status, 200) << again.body;
  EXPECT_TRUE(again.complete);
  // 24 images and archive.json: the abandoned export must not have cost the next one any entry.
  EXPECT_EQ(testing::ReadZip(again.body).size(), 25u);
  // The exports folder may be absent or empty. `exists` has to come first, because `is_empty`
  // throws for a path that is not there.
  EXPECT_FALSE(fs::exists(server.Dir() / "data/exports") &&
               !fs::is_empty(server.Dir() / "data/exports"));
}

}  // namespace
}  // namespace vistrelle
