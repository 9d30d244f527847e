// Programs the archive starts (the browser opener, the notice dialog), as the operating system
// really starts them.

#include "app/platform_process.hpp"

#ifdef _WIN32

#include <gtest/gtest.h>

TEST(SpawnedPrograms, startWithNoSignalBlockedAndTheDefaultDispositions) {
  GTEST_SKIP() << "signal masks and dispositions of started programs are a POSIX matter; "
                  "Windows opens the browser through ShellExecuteW and shows the notice itself";
}

#else

#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

#include "app/context.hpp"
#include "support/sandbox.hpp"

namespace vistrelle::app {
namespace {

namespace fs = std::filesystem;

// Stands in for a program found on PATH: writes its own SigBlk and SigIgn lines to
// "<its path>.status". Perl, because a shell would clear the blocked mask itself.
constexpr const char* kRecorder = R"(#!/usr/bin/perl
open(my $in, '<', '/proc/self/status') or die;
open(my $out, '>', "$0.status.tmp") or die;
print $out grep { /^Sig(Blk|Ign):/ } <$in>;
close($out);
rename("$0.status.tmp", "$0.status");
)";

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

void restoreEnvironment(const char* name, const std::optional<std::string>& value) {
  if (value) {
    setenv(name, value->c_str(), 1);
  } else {
    unsetenv(name);
  }
}

// The hexadecimal mask on the line "<field>:\t..." of a status file.
uint64_t statusMask(const std::string& status, const std::string& field) {
  const size_t at = status.find(field + ":\t");
  if (at == std::string::npos) return ~0ull;
  return std::stoull(status.substr(at + field.size() + 2, 16), nullptr, 16);
}

std::string waitForFile(const fs::path& path) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!fs::exists(path) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The program as it runs: SIGINT, SIGTERM and SIGUSR2 blocked by the interrupt capture, and
// started the way a background job of a script is, with SIGQUIT ignored.
class SpawnedPrograms : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* program : {"xdg-open", "zenity"}) {
      fs::permissions(sandbox_.Write(program, kRecorder), fs::perms(0755));
    }
    setenv("PATH", (sandbox_.path().string() + ":" + path_.value_or("/usr/bin:/bin")).c_str(), 1);
    setenv("DISPLAY", ":0", 1);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGQUIT, &ignore, &quit_);
    CaptureInterrupt(context_);
  }

  void TearDown() override {
    ReleaseInterrupt();
    sigaction(SIGQUIT, &quit_, nullptr);
    restoreEnvironment("PATH", path_);
    restoreEnvironment("DISPLAY", display_);
  }

  testing::Sandbox sandbox_;
  Context context_;
  std::optional<std::string> path_ = environment("PATH");
  std::optional<std::string> display_ = environment("DISPLAY");
  struct sigaction quit_ {};
};

TEST_F(SpawnedPrograms, startWithNoSignalBlockedAndTheDefaultDispositions) {
  struct Case {
    std::string program;
    std::function<void()> start;
  };
  for (const Case& c : {
           Case{"xdg-open", [] { OpenBrowser("http://localhost:9090"); }},
           Case{"zenity", [] { ShowDesktopNotice("Error", "text"); }},
       }) {
    c.start();
    const std::string status = waitForFile(sandbox_.path() / (c.program + ".status"));
    ASSERT_NE(status, "") << c.program << " did not run";
    EXPECT_EQ(statusMask(status, "SigBlk"), 0u) << c.program << "\n" << status;
    const uint64_t ignored = statusMask(status, "SigIgn");
    for (int signal : {SIGINT, SIGQUIT, SIGTERM, SIGUSR2}) {
      EXPECT_EQ(ignored & (1ull << (signal - 1)), 0u) << c.program << " ignores " << signal;
    }
  }
}

}  // namespace
}  // namespace vistrelle::app

#endif
