#pragma once

// The real executable on a temporary archive, as the stress suites attack it: started, killed,
// restarted, and checked from the outside through its replies, its files and its database.

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/db_rows.hpp"
#include "support/http_client.hpp"
#include "support/process.hpp"
#include "support/sandbox.hpp"
#include "utils/temporary_files.hpp"
#include "utils/thumbnails.hpp"

namespace vistrelle::testing {

inline constexpr uint16_t kArchivePort = 9090;
inline constexpr const char* kArchiveReady = "システムの初期化が完了しました。";
// What the background thumbnail filler prints once it has made the thumbnails it found missing.
inline constexpr const char* kThumbnailsFilled = "サムネイルの作成が完了しました。";

// How many rounds or items a stress suite runs: the short form kept in `make test`, or the long
// form when VISTRELLE_STRESS_LONG=1 (`make stress`).
inline int StressScale(int shortForm, int longForm) {
  const char* scale = std::getenv("VISTRELLE_STRESS_LONG");
  return scale && std::string(scale) == "1" ? longForm : shortForm;
}

// The seed of a randomised stress case: VISTRELLE_STRESS_SEED when set, so that a failure can be
// replayed with the same images, writes and kill delays, otherwise a fresh one. Printed before the
// case starts (a case that hangs has shown it already) and kept in the XML report.
inline uint32_t StressSeed() {
  const char* fixed = std::getenv("VISTRELLE_STRESS_SEED");
  const uint32_t seed =
      fixed && *fixed ? static_cast<uint32_t>(std::stoul(fixed)) : std::random_device{}();
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::cout << test->test_suite_name() << "." << test->name() << ": seed " << seed
            << " (VISTRELLE_STRESS_SEED=" << seed << " replays it)" << std::endl;
  ::testing::Test::RecordProperty("seed", std::to_string(seed));
  return seed;
}

class RunningArchive {
 public:
  RunningArchive() { Start(); }
  // `prepare` runs on the empty working directory before the first start.
  explicit RunningArchive(const std::function<void(const std::filesystem::path&)>& prepare) {
    prepare(sandbox_.path());
    Start();
  }

  void Start() {
    Launch();
    ASSERT_TRUE(process_->WaitForOutput(kArchiveReady, std::chrono::seconds(60)))
        << process_->Out() << process_->Err();
  }

  // Starts the process without waiting for it to serve. With `faultPoint` ("<step>" or
  // "<step>:<n>", app/fault_point.hpp) it pauses at that step for a few seconds, saying so on
  // standard error (WaitForFaultPoint), so that it can be killed or interrupted there.
  void Launch(const std::string& faultPoint = {}) {
    if (!faultPoint.empty()) ::setenv("VISTRELLE_FAULT_POINT", faultPoint.c_str(), 1);
    process_ = std::make_unique<Process>(VISTRELLE_BINARY, std::vector<std::string>{"-debug"},
                                         sandbox_.path());
    ::unsetenv("VISTRELLE_FAULT_POINT");
  }

  // Whether the process reached the step named at Launch (without its ":<n>").
  bool WaitForFaultPoint(const std::string& step) {
    return process_->WaitForError("fault point " + step, std::chrono::seconds(60));
  }

  // SIGKILL: no shutdown code runs, as when the machine loses power under the program.
  void Kill() {
    process_->Signal(SIGKILL);
    process_->Wait();
  }

  // Orderly end by SIGINT; gives the exit status.
  int Stop() {
    process_->Signal(SIGINT);
    return process_->Wait(std::chrono::seconds(60));
  }

  Process& process() { return *process_; }
  const std::filesystem::path& root() const { return sandbox_.path(); }
  std::filesystem::path database() const { return sandbox_.path() / "data/database.sqlite"; }
  std::filesystem::path illusts() const { return sandbox_.path() / "data/illusts"; }
  std::filesystem::path thumbs() const { return sandbox_.path() / "data/thumbs"; }
  Rows Query(const std::string& sql) const { return QueryRows(database(), sql); }

  // Everything a crash or a refused write must never leave behind: a damaged database, foreign
  // keys pointing nowhere, a row without its image file or thumbnails, a file or thumbnail without
  // its row, a temporary file. A thumbnail may be missing only while the filler that starts with
  // the server is making it. Returns what is wrong, one line each.
  std::vector<std::string> Damage() const {
    std::vector<std::string> damage;
    for (const auto& row : Query("PRAGMA integrity_check")) {
      if (row[0] != "ok") damage.push_back("integrity_check: " + row[0]);
    }
    for (const auto& row : Query("PRAGMA foreign_key_check")) {
      damage.push_back("foreign_key_check: " + row[0] + " row " + row[1]);
    }
    std::set<std::string> rows;
    for (const auto& row : Query("SELECT illust_id FROM illusts")) rows.insert(row[0] + ".webp");
    std::set<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(illusts())) {
      files.insert(entry.path().filename().string());
    }
    for (const auto& name : rows) {
      if (!files.contains(name)) damage.push_back("row without its file: " + name);
    }
    for (const auto& name : files) {
      if (!rows.contains(name)) damage.push_back("file without its row: " + name);
    }
    for (const auto& entry : std::filesystem::directory_iterator(thumbs())) {
      const std::string name = entry.path().filename().string();
      const size_t separator = name.rfind('_');
      if (utils::IsTemporaryFileName(name)) {
        damage.push_back("temporary file in data/thumbs: " + name);
      } else if (separator == std::string::npos ||
                 !rows.contains(name.substr(0, separator) + ".webp")) {
        damage.push_back("thumbnail without its row: " + name);
      }
    }
    auto missing = missingThumbnails(rows);
    if (!missing.empty()) {
      // The filler that starts with the server makes what it finds missing; give it its time.
      process_->WaitForOutput(kThumbnailsFilled, std::chrono::seconds(120));
      missing = missingThumbnails(rows);
    }
    for (const auto& name : missing) damage.push_back("row without its thumbnail: " + name);
    return damage;
  }

 private:
  // The thumbnails that the recorded images (as "<illust_id>.webp") call for by their width and
  // that do not exist.
  std::vector<std::string> missingThumbnails(const std::set<std::string>& rows) const {
    std::vector<std::string> missing;
    for (const auto& name : rows) {
      const std::string id = name.substr(0, name.size() - 5);
      const auto image = utils::ReadIllustImage(illusts(), thumbs(), id);
      if (!image) continue;  // no readable image: reported above
      for (int width : utils::ThumbnailWidths(image->width)) {
        if (std::find(image->thumbs.begin(), image->thumbs.end(), width) == image->thumbs.end()) {
          missing.push_back(utils::ThumbnailPath("", id, width).string());
        }
      }
    }
    return missing;
  }

  Sandbox sandbox_;
  std::unique_ptr<Process> process_;
};

inline HttpReply Send(const std::string& method, const std::string& target,
                      const std::string& body = {}) {
  return Fetch(kArchivePort, method, target, body);
}

// A JSON string literal of `text` (the stress suites only send ASCII texts they made).
// How many descriptors a process holds open (its sockets and files), read from /proc.
inline int OpenDescriptors(pid_t pid) {
  int n = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    ++n;
  }
  return n;
}

inline std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

inline std::string QuotedList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (const auto& item : items) out += (out.size() > 1 ? "," : "") + Quoted(item);
  return out + "]";
}

}  // namespace vistrelle::testing
