// Slow and hostile clients against the real executable: slow headers, a stalled body, hundreds of
// idle connections, pipelined requests, an oversized header block and an oversized body. A normal
// client is answered throughout, the slow ones are dropped at their deadlines, and the server's
// descriptors and memory come back to their idle figures.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "stress/running_archive.hpp"

namespace vistrelle::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

// The server's deadlines: a header block within 30 s, a body piece and an idle connection 60 s.
constexpr auto kHeaderDeadline = seconds(30);
constexpr auto kIdleDeadline = seconds(60);
constexpr auto kMargin = seconds(8);

long ResidentKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return -1;
}

// Asks for the illustration count every 100 ms on a fresh connection, keeping the slowest answer.
class NormalClient {
 public:
  NormalClient() : thread_([this] { run(); }) {}
  ~NormalClient() { Stop(); }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  int failures() const { return failures_; }
  int requests() const { return requests_; }
  long slowestMs() const { return slowest_; }

 private:
  void run() {
    while (!stop_) {
      const auto start = Clock::now();
      const HttpReply reply = Send("GET", "/api/illusts/count");
      const long ms = std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
      ++requests_;
      if (reply.status != 200) ++failures_;
      slowest_ = std::max(slowest_.load(), ms);
      std::this_thread::sleep_for(milliseconds(100));
    }
  }
  std::atomic<bool> stop_ = false;
  std::atomic<int> failures_ = 0, requests_ = 0;
  std::atomic<long> slowest_ = 0;
  std::thread thread_;
};

std::vector<int> Connect(int count) {
  std::vector<int> fds;
  for (int i = 0; i < count; ++i) {
    const int fd = ConnectLoopback(kArchivePort);
    if (fd < 0) ADD_FAILURE() << "connection " << i << " refused";
    fds.push_back(fd);
  }
  return fds;
}

void CloseAll(std::vector<int>& fds) {
  for (int fd : fds) close(fd);
  fds.clear();
}

TEST(HostileClients, slowIdleAndOversizedClientsAreDroppedWhileOthersAreServed) {
  RunningArchive archive;
  const pid_t pid = archive.process().Pid();
  for (int i = 0; i < 20; ++i) ASSERT_EQ(Send("GET", "/api/illusts/count").status, 200);
  std::this_thread::sleep_for(milliseconds(500));
  const int idleDescriptors = OpenDescriptors(pid);
  const long idleKiB = ResidentKiB(pid);

  NormalClient normal;
  const auto start = Clock::now();

  auto idle = Connect(500);  // never send a byte

  auto slowHeaders = Connect(20);
  for (int fd : slowHeaders) SendAll(fd, "GET /api/illusts/count HTTP/1.1\r\nHost: localhost\r\n");
  std::atomic<bool> trickling = true;
  std::jthread trickle([&] {  // one more header byte a second, never the end of the block
    while (trickling) {
      for (int fd : slowHeaders) send(fd, "X", 1, MSG_NOSIGNAL);
      std::this_thread::sleep_for(seconds(1));
    }
  });

  auto slowBodies = Connect(20);
  for (int fd : slowBodies) {
    SendAll(fd,
            "POST /api/tags/register HTTP/1.1\r\nHost: localhost\r\n"
            "Content-Length: 100000\r\n\r\n{\"tagType\":");
  }

  {
    SCOPED_TRACE("pipelined requests on one connection");
    const int fd = ConnectLoopback(kArchivePort);
    std::string burst;
    for (int i = 0; i < 50; ++i) {
      burst += FormatRequest("GET", "/api/illusts/count", "", {}, /*close=*/i == 49);
    }
    EXPECT_TRUE(SendAll(fd, burst));
    // The replies arrive back to back; the last request asked to close, so read to the end.
    std::string replies;
    char buffer[65536];
    for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) replies.append(buffer, n);
    size_t answered = 0, ok = 0;
    for (size_t at = 0; (at = replies.find("HTTP/1.1 ", at)) != std::string::npos; ++at) {
      ++answered;
      ok += replies.compare(at, 12, "HTTP/1.1 200") == 0;
    }
    EXPECT_EQ(answered, 50u);
    EXPECT_EQ(ok, 50u);
    close(fd);
  }
  {
    SCOPED_TRACE("a header block over 64 KiB");
    const HttpReply reply =
        Fetch(kArchivePort, "GET", "/", "", {{"X-Padding", std::string(70 << 10, 'a')}});
    EXPECT_EQ(reply.status, 431);
  }
  {
    SCOPED_TRACE("a body over 512 MiB, refused from its declared length");
    const int fd = ConnectLoopback(kArchivePort);
    SendAll(fd,
            "POST /api/illusts/register HTTP/1.1\r\nHost: localhost\r\n"
            "Content-Length: 600000000\r\n\r\n{\"base64\":\"");
    const HttpReply reply = ReadReply(fd);
    EXPECT_EQ(reply.status, 413);
    EXPECT_EQ(reply.body, "\"PayloadTooLarge: Request body is too large.\"");
    close(fd);
  }

  const int attackers = 500 + 20 + 20;
  const int peakDescriptors = OpenDescriptors(pid);
  EXPECT_GE(peakDescriptors, idleDescriptors + attackers - 5) << "the attackers are connected";

  // The slow header blocks are cut at their deadline, the rest are still held.
  std::this_thread::sleep_until(start + kHeaderDeadline + kMargin);
  const int afterHeaderDeadline = OpenDescriptors(pid);
  EXPECT_LE(afterHeaderDeadline, peakDescriptors - 20);

  // Idle connections and stalled bodies are cut at theirs.
  std::this_thread::sleep_until(start + kIdleDeadline + kMargin);
  trickling = false;
  EXPECT_LE(OpenDescriptors(pid), idleDescriptors + 1) << "descriptors back to the idle figure";

  normal.Stop();
  EXPECT_EQ(normal.failures(), 0) << "of " << normal.requests();
  // A normal request is answered in milliseconds; a second means it waited behind an attacker.
  EXPECT_LT(normal.slowestMs(), 1000);
  const long afterKiB = ResidentKiB(pid);
  // Under AddressSanitizer freed memory sits in quarantine for a while; what matters is that the
  // 540 connections' buffers are not all still held.
  EXPECT_LT(afterKiB - idleKiB, 64 * 1024)
      << "resident memory grew by " << afterKiB - idleKiB << " kB";
  std::cout << "hostile clients: " << attackers << " attackers; descriptors idle "
            << idleDescriptors << ", peak " << peakDescriptors << ", after " << OpenDescriptors(pid)
            << "; memory idle " << idleKiB << " kB, after " << afterKiB << " kB; normal client "
            << normal.requests() << " requests, slowest " << normal.slowestMs() << " ms"
            << std::endl;

  CloseAll(idle);
  CloseAll(slowHeaders);
  CloseAll(slowBodies);
  EXPECT_EQ(archive.Stop(), 0);
}

}  // namespace
}  // namespace vistrelle::testing
