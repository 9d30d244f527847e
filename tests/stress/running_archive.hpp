#pragma once

// The real executable on a temporary archive, as the stress suites attack it: started, killed,
// restarted, and checked from the outside through its replies, its files and its database.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "support/db_rows.hpp"
#include "support/http_client.hpp"
#include "support/process.hpp"
#include "support/sandbox.hpp"

namespace vistrelle::testing {

inline constexpr uint16_t kArchivePort = 9090;
inline constexpr const char* kArchiveReady = "システムの初期化が完了しました。";

// How many rounds or items a stress suite runs: the short form kept in `make test`, or the long
// form when VISTRELLE_STRESS_LONG=1 (`make stress`).
inline int StressScale(int shortForm, int longForm) {
  const char* scale = std::getenv("VISTRELLE_STRESS_LONG");
  return scale && std::string(scale) == "1" ? longForm : shortForm;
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
    process_ = std::make_unique<Process>(VISTRELLE_BINARY, std::vector<std::string>{"-debug"},
                                         sandbox_.path());
    ASSERT_TRUE(process_->WaitForOutput(kArchiveReady, std::chrono::seconds(60)))
        << process_->Out() << process_->Err();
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
  Rows Query(const std::string& sql) const { return QueryRows(database(), sql); }

  // Everything a crash or a refused write must never leave behind: a damaged database, foreign
  // keys pointing nowhere, a row without its image file, a file without its row, a temporary
  // file. Returns what is wrong, one line each.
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
    return damage;
  }

 private:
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
