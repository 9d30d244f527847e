// Imports and restores stopped part-way: the real executable is killed (SIGKILL) or interrupted
// (SIGINT) at named steps of the work, and the next start must find the archive either as it was
// or with the work complete: every record with its image and thumbnails, no file without its
// record, and nothing left of the work in data/.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <future>
#include <thread>

#include "archive/zip_export.hpp"
#include "recovery/stop_case_name.hpp"
#include "stress/running_archive.hpp"
#include "support/images.hpp"

namespace vistrelle::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kImported = 8;

std::string paddedID(const std::string& prefix, int n) {
  std::string digits = std::to_string(n);
  return prefix + std::string(12 - prefix.size() - digits.size(), '0') + digits;
}

// An export of `count` illustrations under data/imports/<name>, where the import page finds it:
// a real lossless WebP each, 1000 pixels wide so that it calls for two thumbnails, one tag on
// every one and one book holding them all.
void writeExport(const fs::path& root, const std::string& name, const std::string& prefix,
                 int count) {
  const fs::path folder = root / "data/imports" / name;
  fs::create_directories(folder);
  boost::json::array illusts, members;
  for (int i = 0; i < count; ++i) {
    const std::string id = paddedID(prefix, i);
    fs::copy_file(TestdataPath("webp/lossless1.webp"), folder / (id + ".webp"));
    illusts.push_back({{"id", id},
                       {"createdAt", "2024-05-01T12:00:0" + std::to_string(i % 10) + "+09:00"},
                       {"originalURL", "https://example.com/" + id},
                       {"sha1Hash", "sha1-" + id},
                       {"tags", boost::json::array{paddedID(prefix + "t", 0)}}});
    members.push_back(boost::json::string(id));
  }
  boost::json::object archive{
      {"format", "vistrelle-archive"},
      {"version", 1},
      {"tags", boost::json::array{boost::json::object{{"id", paddedID(prefix + "t", 0)},
                                                      {"createdAt", "2024-05-01T12:00:00+09:00"},
                                                      {"type", "work"},
                                                      {"officialName", "work of " + prefix},
                                                      {"aliases", boost::json::array{}},
                                                      {"parent", nullptr}}}},
      {"illusts", illusts},
      {"books", boost::json::array{boost::json::object{{"id", paddedID(prefix + "b", 0)},
                                                       {"name", "book of " + prefix},
                                                       {"createdAt", "2024-05-01T12:00:00+09:00"},
                                                       {"illusts", members}}}}};
  std::ofstream(folder / "archive.json") << boost::json::serialize(archive);
}

std::future<HttpReply> importInBackground(const std::string& folder) {
  return std::async(std::launch::async, [folder] {
    return Send("POST", "/api/imports/run", "{\"folder\":" + Quoted(folder) + "}");
  });
}

int64_t count(const RunningArchive& archive, const std::string& table) {
  return std::stoll(archive.Query("SELECT count(*) FROM " + table)[0][0]);
}

// Names in `folder` that start with a dot: what interrupted work leaves while it runs.
std::vector<std::string> hiddenEntries(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with('.')) names.push_back(name);
  }
  return names;
}

// The archive after a restart: undamaged (records, files and thumbnails agree), holding `illusts`
// illustrations, with nothing of stopped work left in data/ and no image set aside as unrecorded.
void expectWhole(RunningArchive& archive, int64_t illusts) {
  for (const auto& damage : archive.Damage()) ADD_FAILURE() << damage;
  EXPECT_EQ(count(archive, "illusts"), illusts);
  EXPECT_EQ(hiddenEntries(archive.root() / "data"), std::vector<std::string>{});
  EXPECT_EQ(hiddenEntries(archive.root() / "data/backups"), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(archive.root() / "data/unrecorded")) << "the import's copies are not "
                                                                  "the user's pictures";
}

// A test's name for a stop: its point and signal.
template <class Stop>
std::string stopName(const ::testing::TestParamInfo<Stop>& info) {
  std::string name = StopCaseName(info.param.point, info.param.signal);
  if constexpr (requires { info.param.zipped; }) name += info.param.zipped ? "_zip" : "";
  return name;
}

struct ImportStop {
  std::string point;  // where the import is stopped
  int signal;
  bool imported;        // what the next start must find: the import whole, or the archive as it was
  bool zipped = false;  // the export is uploaded as a .zip instead of placed as a folder
};

void PrintTo(const ImportStop& stop, std::ostream* out) {
  *out << stop.point << (stop.signal == SIGINT ? " SIGINT" : " SIGKILL")
       << (stop.zipped ? " .zip" : "");
}

// The export in `folder` as the program's own .zip, the folder removed: only the upload brings it.
std::string zipOf(const fs::path& folder) {
  std::string zip;
  archive::ZipExportSink sink([&](std::string_view piece) { return zip += piece, true; },
                              archive::Clock::now());
  const auto json = ReadBytes(folder / "archive.json");
  EXPECT_TRUE(sink.BeginJson() && sink.Json(std::string(json.begin(), json.end())) &&
              sink.EndJson());
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() == ".webp") {
      EXPECT_TRUE(sink.Image(entry.path().stem().string(), entry.path()));
    }
  }
  EXPECT_TRUE(sink.Finish());
  fs::remove_all(folder);
  return zip;
}

class ImportStopTest : public ::testing::TestWithParam<ImportStop> {};

TEST_P(ImportStopTest, nextStartFindsTheArchiveAsItWasOrTheImportWhole) {
  const ImportStop& stop = GetParam();
  RunningArchive archive(
      [](const fs::path& root) { writeExport(root, "first", "one", kImported); });
  // Something of the user's already there, which must come through untouched.
  ASSERT_EQ(importInBackground("first").get().status, 200);
  writeExport(archive.root(), "second", "two", kImported);
  const std::string zip = stop.zipped ? zipOf(archive.root() / "data/imports/second") : "";
  ASSERT_EQ(archive.Stop(), 0);

  archive.Launch(stop.point);
  ASSERT_TRUE(archive.process().WaitForOutput(kArchiveReady, 60s)) << archive.process().Err();
  std::future<HttpReply> reply;
  int upload = -1;
  // Stopped during the upload, the client has sent half of the .zip.
  const bool half = stop.point == "import-upload";
  if (stop.zipped) {
    upload = ConnectLoopback(kArchivePort);
    ASSERT_TRUE(
        SendAll(upload, "POST /api/imports/zip HTTP/1.1\r\nHost: localhost\r\nContent-Length: " +
                            std::to_string(zip.size()) + "\r\n\r\n" +
                            (half ? zip.substr(0, zip.size() / 2) : zip)));
  } else {
    reply = importInBackground("second");
  }
  ASSERT_TRUE(archive.WaitForFaultPoint(stop.point.substr(0, stop.point.find(':'))))
      << archive.process().Err();
  const auto working = hiddenEntries(archive.root() / "data");
  ASSERT_EQ(working.size(), 1u) << "the import's staging folder";
  if (half) {
    EXPECT_TRUE(fs::exists(archive.root() / "data" / working[0] / "upload.zip"));
  }
  archive.process().Signal(stop.signal);
  // Ctrl+C lets the import end as a whole before the process does (its reply may be cut off
  // with the server).
  EXPECT_EQ(archive.process().Wait(60s), stop.signal == SIGINT ? 0 : 128 + SIGKILL)
      << archive.process().Err();
  if (reply.valid()) reply.wait();
  if (upload >= 0) CloseSocket(upload);

  archive.Start();
  expectWhole(archive, stop.imported ? 2 * kImported : kImported);
  EXPECT_EQ(count(archive, "books"), stop.imported ? 2 : 1);
  EXPECT_EQ(count(archive, "illust_tags"), stop.imported ? 2 * kImported : kImported);
  EXPECT_EQ(archive.Stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(Stops, ImportStopTest,
                         ::testing::Values(ImportStop{"import-move:3", SIGKILL, false},
                                           ImportStop{"import-commit", SIGKILL, false},
                                           ImportStop{"import-committed", SIGKILL, true},
                                           ImportStop{"import-move:3", SIGINT, true},
                                           ImportStop{"import-commit", SIGINT, true},
                                           // A Ctrl+C during the upload ends it unfinished.
                                           ImportStop{"import-upload", SIGKILL, false, true},
                                           ImportStop{"import-upload", SIGINT, false, true},
                                           ImportStop{"import-move:3", SIGKILL, false, true},
                                           ImportStop{"import-committed", SIGKILL, true, true}),
                         stopName<ImportStop>);

TEST(ImportThumbnails, importedIllustrationsGetThumbnailsWithoutARestart) {
  RunningArchive archive(
      [](const fs::path& root) { writeExport(root, "first", "one", kImported); });
  ASSERT_EQ(importInBackground("first").get().status, 200);
  // The filler runs at the lowest priority: under a busy machine it takes its time.
  EXPECT_TRUE(archive.process().WaitForOutput(kThumbnailsFilled, 240s));
  const auto thumbs = static_cast<int>(
      std::distance(fs::directory_iterator(archive.thumbs()), fs::directory_iterator()));
  EXPECT_EQ(thumbs, 2 * kImported) << "thumbnails 320 and 640 of every imported illustration";
  for (const auto& damage : archive.Damage()) ADD_FAILURE() << damage;
  EXPECT_EQ(archive.Stop(), 0);
}

struct RestoreStop {
  std::string point;
  int signal;
  bool restored;
};

void PrintTo(const RestoreStop& stop, std::ostream* out) {
  *out << stop.point << (stop.signal == SIGINT ? " SIGINT" : " SIGKILL");
}

class RestoreStopTest : public ::testing::TestWithParam<RestoreStop> {};

// The restore runs at start-up, before the interrupt is caught: SIGINT there ends the process at
// once, as SIGKILL does.
TEST_P(RestoreStopTest, nextStartFindsTheArchiveAsItWasOrTheRestoreWhole) {
  const RestoreStop& stop = GetParam();
  RunningArchive archive(
      [](const fs::path& root) { writeExport(root, "first", "one", kImported); });
  ASSERT_EQ(importInBackground("first").get().status, 200);
  const HttpReply made = Send("POST", "/api/backups/create");
  ASSERT_EQ(made.status, 200) << made.body;
  const std::string backup(boost::json::parse(made.body).at("name").as_string());
  writeExport(archive.root(), "second", "two", kImported);
  ASSERT_EQ(importInBackground("second").get().status, 200);
  ASSERT_EQ(Send("POST", "/api/backups/restore", "{\"name\":" + Quoted(backup) + "}").status, 200);
  ASSERT_EQ(archive.Stop(), 0);

  archive.Launch(stop.point);
  ASSERT_TRUE(archive.WaitForFaultPoint(stop.point)) << archive.process().Err();
  archive.process().Signal(stop.signal);
  EXPECT_EQ(archive.process().Wait(60s), 128 + stop.signal);

  archive.Start();
  expectWhole(archive, stop.restored ? kImported : 2 * kImported);
  EXPECT_FALSE(fs::exists(archive.root() / "data/backups/restore.journal"));
  // The archive the restore replaced is kept as a backup of its own, listed and complete.
  const auto listed = boost::json::parse(Send("GET", "/api/backups/all/").body);
  int64_t beforeRestore = 0;
  for (const auto& info : listed.at("backups").as_array()) {
    if (info.at("kind").as_string() == "before-restore") {
      ++beforeRestore;
      EXPECT_EQ(info.at("illusts").as_int64(), 2 * kImported);
    }
  }
  EXPECT_EQ(beforeRestore, stop.restored ? 1 : 0);
  EXPECT_EQ(archive.Stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(Stops, RestoreStopTest,
                         ::testing::Values(RestoreStop{"restore-staged", SIGKILL, false},
                                           RestoreStop{"restore-aside", SIGKILL, true},
                                           RestoreStop{"restore-database", SIGKILL, true},
                                           RestoreStop{"restore-images", SIGKILL, true},
                                           RestoreStop{"restore-images", SIGINT, true},
                                           RestoreStop{"restore-placed", SIGKILL, true}),
                         stopName<RestoreStop>);

// Partial folders of backups and exports, and a restore's staged copies, that a stop left.
TEST(InterruptedWork, startRemovesWhatStoppedWorkLeft) {
  RunningArchive archive([](const fs::path& root) {
    for (const char* file : {"data/backups/.2026-01-01_00-00-00.partial/illusts/a.webp",
                             "data/exports/.2026-01-01_00-00-00.partial/archive.json.tmp",
                             "data/.restore-illusts/a.webp", "data/.restore-database.sqlite",
                             "data/.import-abcdefabcdef/x.webp"}) {
      fs::create_directories((root / file).parent_path());
      std::ofstream(root / file) << "left";
    }
  });
  EXPECT_EQ(hiddenEntries(archive.root() / "data"), std::vector<std::string>{});
  EXPECT_EQ(hiddenEntries(archive.root() / "data/backups"), std::vector<std::string>{});
  EXPECT_EQ(hiddenEntries(archive.root() / "data/exports"), std::vector<std::string>{});
  EXPECT_EQ(archive.Stop(), 0);
}

}  // namespace
}  // namespace vistrelle::testing
