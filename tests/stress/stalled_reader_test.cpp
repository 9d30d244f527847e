// Readers that stop reading a large image: each holds a file and a socket of the server for as
// long as the server lets it, so the server must drop it at its write deadline while a normal
// client goes on being served.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <fstream>
#include <random>
#include <thread>

#include "stress/running_archive.hpp"

namespace vistrelle::testing {
namespace {

TEST(StalledReaders, areDroppedAtTheWriteDeadlineWhileOthersAreServed) {
  RunningArchive archive;
  const pid_t pid = archive.process().Pid();
  {
    // More than any socket buffer holds, so the server's writes stall.
    std::ofstream big(archive.illusts() / "big.webp", std::ios::binary);
    std::mt19937 random(1);
    for (int i = 0; i < (48 << 20) / 4; ++i) {
      const uint32_t word = random();
      big.write(reinterpret_cast<const char*>(&word), 4);
    }
  }
  ASSERT_EQ(Send("GET", "/api/illusts/count").status, 200);
  const int idle = OpenDescriptors(pid);

  std::vector<int> readers;
  for (int i = 0; i < 5; ++i) {
    const int fd = ConnectLoopback(kArchivePort);
    int small = 4096;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    SendAll(fd, FormatRequest("GET", "/media/illusts/big.webp", "", {}));
    readers.push_back(fd);
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_GE(OpenDescriptors(pid), idle + 5) << "the readers hold connections";
  EXPECT_EQ(Send("GET", "/api/illusts/count").status, 200) << "others are served meanwhile";

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(75);
  while (OpenDescriptors(pid) > idle && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  EXPECT_LE(OpenDescriptors(pid), idle) << "stalled readers are still held";
  for (int fd : readers) close(fd);
  EXPECT_EQ(archive.Stop(), 0);
}

// A browser that leaves a picture half loaded (another page, the next picture in the viewer)
// closes its connection while the server is still sending the file: the server's next write
// fails, and that must cost the connection, not the process.
TEST(StalledReaders, leavingMidFileCostsOnlyThatConnection) {
  RunningArchive archive;
  {
    std::ofstream big(archive.illusts() / "big.webp", std::ios::binary);
    big << std::string(16 << 20, 'x');
  }
  for (int i = 0; i < 20; ++i) {
    const int fd = ConnectLoopback(kArchivePort);
    SendAll(fd, FormatRequest("GET", "/media/illusts/big.webp", "", {}));
    char start[4096];
    ASSERT_GT(recv(fd, start, sizeof start, 0), 0) << "the server has gone, at reader " << i;
    // Every other one resets the connection instead of closing it in order.
    if (i % 2 == 1) {
      linger reset{1, 0};
      setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
    close(fd);
  }
  EXPECT_EQ(Send("GET", "/api/illusts/count").status, 200);
  EXPECT_EQ(archive.Stop(), 0);
}

}  // namespace
}  // namespace vistrelle::testing
