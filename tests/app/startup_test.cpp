// The real executable, started in a temporary working directory.

#ifndef _WIN32
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "support/http_client.hpp"
#include "support/process.hpp"
#include "support/sandbox.hpp"

namespace vistrelle::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kBanner = "\x1b[32mVistrelle v0.1.0(Preview.1)\x1b[0m\n";
constexpr const char* kReady =
    "システムの初期化が完了しました。http://localhost:9090 にアクセスしてください。\n";

// "YYYY/MM/DD HH:MM:SS <text>\n" and nothing else: the program's fatal log line.
// On Windows the text after `text` is the system's own wording; only the start is compared.
void expectLogLine(const std::string& err, const std::string& text, bool systemText = false) {
  const std::string shape = "dddd/dd/dd dd:dd:dd ";
  ASSERT_GT(err.size(), shape.size()) << err;
  for (size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] == 'd') {
      EXPECT_TRUE(isdigit(static_cast<unsigned char>(err[i]))) << err;
    } else {
      EXPECT_EQ(err[i], shape[i]) << err;
    }
  }
  if (systemText) {
    EXPECT_EQ(err.substr(shape.size(), text.size()), text) << err;
    EXPECT_TRUE(err.ends_with("\n")) << err;
  } else {
    EXPECT_EQ(err.substr(shape.size()), text + "\n");
  }
}

class StartupTest : public ::testing::Test {
 protected:
  Process Start(std::vector<std::string> args) {
    return Process(VISTRELLE_BINARY, std::move(args), sandbox_.path());
  }
  Sandbox sandbox_;
};

TEST_F(StartupTest, servesUntilInterruptedThenExitsZero) {
  Process p = Start({"-debug"});
  ASSERT_TRUE(p.WaitForOutput(kReady)) << p.Out() << p.Err();
  EXPECT_EQ(p.Out(), std::string(kBanner) + kReady);
  EXPECT_TRUE(fs::is_directory(sandbox_.path() / "data"));
  EXPECT_TRUE(fs::is_directory(sandbox_.path() / "data/illusts"));

  auto reply = Fetch(9090, "GET", "/");
  EXPECT_EQ(reply.status, 200);
  EXPECT_NE(reply.body.find("<html"), std::string::npos);

  p.Signal(SIGINT);
  EXPECT_EQ(p.Wait(), 0) << p.Err();
}

TEST_F(StartupTest, sigtermAlsoShutsDownInOrder) {
  Process p = Start({"-debug"});
  ASSERT_TRUE(p.WaitForOutput(kReady)) << p.Err();
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(), 0) << p.Err();
}

TEST_F(StartupTest, helpAndBadOptionsPrintNoBanner) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  for (const auto& c : std::vector<Case>{
           {{"-h"}, 0, "Usage of vistrelle:"},
           {{"-help"}, 0, "-allow-external-access"},
           {{"-nope"}, 2, "flag provided but not defined: -nope"},
           {{"-debug=yes"}, 2, "invalid boolean value"},
       }) {
    Process p = Start(c.args);
    EXPECT_EQ(p.Wait(), c.status) << c.args[0];
    EXPECT_EQ(p.Out(), "") << c.args[0];
    EXPECT_NE(p.Err().find(c.err), std::string::npos) << p.Err();
    EXPECT_FALSE(fs::exists(sandbox_.path() / "data")) << "nothing is touched";
  }
}

TEST_F(StartupTest, resetDeletesAllDataFirst) {
  sandbox_.Write("data/illusts/old.webp", "old");
  sandbox_.Write("data/keep-me-not.txt", "x");
  Process p = Start({"-reset", "-debug"});
  ASSERT_TRUE(p.WaitForOutput(kReady)) << p.Err();
  EXPECT_FALSE(fs::exists(sandbox_.path() / "data/illusts/old.webp"));
  EXPECT_FALSE(fs::exists(sandbox_.path() / "data/keep-me-not.txt"));
  EXPECT_TRUE(fs::is_directory(sandbox_.path() / "data/illusts"));
  p.Signal(SIGINT);
  EXPECT_EQ(p.Wait(), 0);
}

TEST_F(StartupTest, portInUseIsOneLogLineAndStatusOne) {
  StartSockets();
  const int holder = static_cast<int>(socket(AF_INET6, SOCK_STREAM, 0));
  int off = 0;
  setsockopt(holder, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&off), sizeof off);
  int on = 1;  // earlier tests may leave the port in TIME_WAIT
  setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof on);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_port = htons(9090);
  address.sin6_addr = in6addr_any;
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(holder, 1), 0);

  Process p = Start({"-debug"});
  EXPECT_EQ(p.Wait(), 1);
  CloseSocket(holder);
  EXPECT_EQ(p.Out(), kBanner) << "the banner comes before the failure";
#ifdef _WIN32
  expectLogLine(p.Err(), "listen tcp :9090: bind: ", true);
#else
  expectLogLine(p.Err(), "listen tcp :9090: bind: Address already in use");
#endif
}

#ifdef _WIN32

TEST_F(StartupTest, servingThatFailsEndsWithALogLineAndStatusOne) {
  GTEST_SKIP() << "breaks the program's listening socket through pidfd_getfd(2), which only "
                  "Linux has";
}

TEST_F(StartupTest, runningOutOfDescriptorsIsLoggedOnceAndServingResumes) {
  GTEST_SKIP() << "limits the program's descriptors with prlimit(2); Windows has no such limit "
                  "on sockets";
}

#else

// A copy of the listening socket of process `pid` on `port`, taken through pidfd_getfd(2); -1
// when the system does not allow it.
int listeningSocketOf(pid_t pid, uint16_t port) {
  const int process = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (process < 0) return -1;
  int found = -1;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    const int theirs = std::stoi(entry.path().filename().string());
    const int fd = static_cast<int>(syscall(SYS_pidfd_getfd, process, theirs, 0));
    if (fd < 0) continue;
    int listening = 0;
    socklen_t size = sizeof listening;
    sockaddr_in6 address{};
    socklen_t addressSize = sizeof address;
    if (found < 0 && getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 &&
        listening && getsockname(fd, reinterpret_cast<sockaddr*>(&address), &addressSize) == 0 &&
        ntohs(address.sin6_port) == port) {
      found = fd;
    } else {
      close(fd);
    }
  }
  close(process);
  return found;
}

// The listening socket breaks under the running program (shut down from outside, through a copy
// of its descriptor): serving cannot go on, so the program ends with one log line and status 1.
TEST_F(StartupTest, servingThatFailsEndsWithALogLineAndStatusOne) {
  Process p = Start({"-debug"});
  ASSERT_TRUE(p.WaitForOutput(kReady)) << p.Err();
  const int listener = listeningSocketOf(p.Pid(), 9090);
  if (listener < 0) GTEST_SKIP() << "pidfd_getfd is not permitted here";
  ASSERT_EQ(shutdown(listener, SHUT_RD), 0);
  close(listener);
  EXPECT_EQ(p.Wait(), 1);
  expectLogLine(p.Err(), "accept tcp :9090: Invalid argument");
}

// The lowest descriptor number process `pid` does not use: the next one it would be given.
int lowestFreeDescriptorOf(pid_t pid) {
  std::vector<int> used;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    used.push_back(std::stoi(entry.path().filename().string()));
  }
  std::sort(used.begin(), used.end());
  int free = 0;
  for (int fd : used) {
    if (fd == free) ++free;
  }
  return free;
}

// Out of descriptors, accept fails until some are freed. The program says so once, waits between
// attempts instead of retrying in a tight loop, and serves the waiting client once descriptors
// are back.
TEST_F(StartupTest, runningOutOfDescriptorsIsLoggedOnceAndServingResumes) {
  Process p = Start({"-debug"});
  ASSERT_TRUE(p.WaitForOutput(kReady)) << p.Err();
  // The steps after the ready message (the daily backup job starts its thread) finish first: in
  // the sanitizer build a first-time type check needs a descriptor of its own.
  std::this_thread::sleep_for(std::chrono::seconds(1));

  // A limit at the lowest free descriptor number leaves the program none to accept with.
  rlimit saved{};
  ASSERT_EQ(prlimit(p.Pid(), RLIMIT_NOFILE, nullptr, &saved), 0);
  rlimit exhausted = saved;
  exhausted.rlim_cur = static_cast<rlim_t>(lowestFreeDescriptorOf(p.Pid()));
  ASSERT_EQ(prlimit(p.Pid(), RLIMIT_NOFILE, &exhausted, nullptr), 0);
  const int waiting = ConnectLoopback(9090);
  ASSERT_GE(waiting, 0);
  SendAll(waiting, FormatRequest("GET", "/", "", {}));
  pollfd early{waiting, POLLIN, 0};
  EXPECT_EQ(poll(&early, 1, 1000), 0) << "accepted without a descriptor to spare";
  ASSERT_EQ(prlimit(p.Pid(), RLIMIT_NOFILE, &saved, nullptr), 0);
  EXPECT_EQ(ReadReply(waiting).status, 200) << "served once descriptors are back";
  close(waiting);
  p.Signal(SIGINT);
  EXPECT_EQ(p.Wait(), 0) << p.Err();

  const std::string& err = p.Err();
  EXPECT_NE(err.find(" http: accept: Too many open files; retrying\n"), std::string::npos) << err;
  size_t mentions = 0;
  for (size_t at = err.find("accept"); at != std::string::npos; at = err.find("accept", at + 1)) {
    ++mentions;
  }
  EXPECT_EQ(mentions, 1u) << err;
}

#endif

// A registration that was being written when the program stopped left a temporary file; the next
// start removes it and leaves every other file alone.
TEST_F(StartupTest, temporaryFilesLeftByAnInterruptedWriteAreRemovedAtStartUp) {
  const std::vector<std::string> leftovers = {".Ab3_-9xYz012.webp.k3J9aB", ".x.webp.000000"};
  const std::vector<std::string> kept = {".hidden", ".x.webp.k3J9a", ".x.webp.k3J9a_",
                                         "x.webp.k3J9aB"};
  // A finished image whose record was never committed is moved aside, not removed.
  sandbox_.Write("data/illusts/Ab3_-9xYz012.webp", "whole");
  for (const auto& name : leftovers) sandbox_.Write("data/illusts/" + name, "partial");
  for (const auto& name : kept) sandbox_.Write("data/illusts/" + name, "kept");
  Process p = Start({"-debug"});
  ASSERT_TRUE(p.WaitForOutput(kReady)) << p.Err();
  for (const auto& name : leftovers) {
    EXPECT_FALSE(fs::exists(sandbox_.path() / "data/illusts" / name)) << name;
  }
  for (const auto& name : kept) {
    EXPECT_TRUE(fs::exists(sandbox_.path() / "data/illusts" / name)) << name;
  }
  EXPECT_TRUE(fs::exists(sandbox_.path() / "data/unrecorded/Ab3_-9xYz012.webp"));
  p.Signal(SIGINT);
  EXPECT_EQ(p.Wait(), 0) << p.Err();
}

TEST_F(StartupTest, aRegularFileNamedDataEndsStartUpThroughTheNotice) {
  sandbox_.Write("data", "not a directory");
  Process p = Start({"-debug"});
  EXPECT_EQ(p.Wait(), 2);
  EXPECT_EQ(p.Out(), kBanner);
#ifdef _WIN32
  // The notice is a message box there (Wine without a display closes it at once); the summary
  // line still ends standard error.
  EXPECT_TRUE(p.Err().ends_with("データベースの初期化に失敗しました。\n")) << p.Err();
#else
  EXPECT_NE(
      p.Err().find("データベースの初期化に失敗しました。\n(詳細ログ: Error occurred at function "),
      std::string::npos)
      << p.Err();
#endif
  EXPECT_TRUE(fs::is_regular_file(sandbox_.path() / "data")) << "the file is not replaced";
}

// The restore runs before anything serves, where only standard error could tell of its failure;
// the backup page must say it too.
TEST_F(StartupTest, aRestoreThatFailsAtStartUpIsToldOnTheBackupList) {
  const std::string missing = "2024-01-01_00-00-00";
  fs::create_directories(sandbox_.path() / "data/backups");
  {
    std::ofstream mark(sandbox_.path() / "data/backups/restore", std::ios::binary);
    mark << missing;  // a backup that is not there
  }
  Process p = Start({"-debug"});
  ASSERT_TRUE(p.WaitForOutput(kReady)) << p.Err();
  auto list = Fetch(9090, "GET", "/api/backups/all/");
  EXPECT_EQ(list.status, 200);
  EXPECT_NE(list.body.find(R"("restoreFailure":")"), std::string::npos) << list.body;
  EXPECT_NE(list.body.find(missing), std::string::npos) << list.body;
  EXPECT_NE(p.Err().find(missing), std::string::npos) << p.Err();
  p.Signal(SIGINT);
  EXPECT_EQ(p.Wait(), 0) << p.Err();
}

TEST_F(StartupTest, aSecondStartKeepsTheDatabase) {
  for (int run = 0; run < 2; ++run) {
    Process p = Start({"-debug"});
    ASSERT_TRUE(p.WaitForOutput(kReady)) << p.Err();
    if (run == 0) {
      auto created = Fetch(9090, "POST", "/api/books/create", R"({"name":"kept"})");
      EXPECT_EQ(created.status, 200) << created.body;
    } else {
      auto books = Fetch(9090, "GET", "/api/books/all/");
      EXPECT_NE(books.body.find("\"kept\""), std::string::npos) << books.body;
    }
    p.Signal(SIGINT);
    EXPECT_EQ(p.Wait(), 0) << p.Err();
  }
  EXPECT_TRUE(fs::is_regular_file(sandbox_.path() / "data/database.sqlite"));
}

}  // namespace
}  // namespace vistrelle::testing
