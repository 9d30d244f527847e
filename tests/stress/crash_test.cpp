// Crashes mid-write: several clients write to the real executable while it is killed with SIGKILL
// at a random moment, again and again. After every restart each write that was answered 200 is
// there, the one a client had in flight is either wholly there or wholly absent, and the archive
// is undamaged.

#include <gtest/gtest.h>

#include <thread>

#include "stress/writer_client.hpp"

namespace vistrelle::testing {
namespace {

TEST(CrashMidWrite, everyAnsweredWriteSurvivesSigkillAndNothingIsDamaged) {
  constexpr int kClients = 4;
  const int rounds = StressScale(3, 20);
  std::mt19937 random(StressSeed());
  RunningArchive archive;
  std::vector<World> worlds(kClients);
  int acknowledged = 0;

  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<std::unique_ptr<Client>> clients;
    for (int c = 0; c < kClients; ++c) {
      clients.push_back(std::make_unique<Client>(archive, c, worlds[c], random()));
    }
    std::atomic<bool> failed = false;
    std::vector<std::thread> threads;
    for (auto& client : clients) threads.emplace_back([&] { client->Run(failed); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300 + random() % 1500));
    archive.Kill();
    for (auto& t : threads) t.join();
    ASSERT_FALSE(failed);

    archive.Start();
    for (const auto& damage : archive.Damage()) ADD_FAILURE() << damage;
    for (int c = 0; c < kClients; ++c) {
      const Client& client = *clients[c];
      acknowledged += client.acknowledged();
      const World seen = Observe(archive, client.prefix());
      const bool asTold = seen.Lines() == client.world().Lines();
      const bool withPending = client.pending() && seen.Lines() == client.pending()->Lines();
      if (!asTold && !withPending) {
        std::string diff;
        for (const auto& line : client.world().Lines()) {
          if (!seen.Lines().contains(line)) diff += "\n  missing: " + line;
        }
        for (const auto& line : seen.Lines()) {
          if (!client.world().Lines().contains(line)) diff += "\n  unexpected: " + line;
        }
        ADD_FAILURE() << client.prefix() << " differs from what it was told:" << diff;
      }
      worlds[c] = seen;
    }
    if (HasFailure()) break;
  }
  EXPECT_GT(acknowledged, rounds) << "the clients wrote almost nothing before each kill";
  RecordProperty("acknowledged_writes", acknowledged);
  std::cout << "crash rounds: " << rounds << ", acknowledged writes: " << acknowledged << std::endl;
}

// What a kill between writing an image and its thumbnails and committing their record leaves (or
// between deleting a record and its files), tidied at the next start.
TEST(CrashMidWrite, startRemovesUnfinishedFilesAndSetsAsideUnrecordedOnes) {
  RunningArchive archive([](const std::filesystem::path& root) {
    std::filesystem::create_directories(root / "data/illusts");
    std::filesystem::create_directories(root / "data/thumbs");
    std::ofstream(root / "data/illusts/.abc.webp.Xy12Zq") << "half";
    std::ofstream(root / "data/illusts/abc.webp") << "whole";
    std::ofstream(root / "data/thumbs/abc_320.webp") << "whole";
    std::ofstream(root / "data/thumbs/.abc_640.webp.Xy12Zq") << "half";
  });
  EXPECT_FALSE(std::filesystem::exists(archive.illusts() / ".abc.webp.Xy12Zq"));
  EXPECT_FALSE(std::filesystem::exists(archive.illusts() / "abc.webp"));
  EXPECT_TRUE(std::filesystem::exists(archive.root() / "data/unrecorded/abc.webp"));
  EXPECT_TRUE(std::filesystem::is_empty(archive.thumbs()));
  EXPECT_TRUE(archive.Damage().empty());
  EXPECT_EQ(archive.Stop(), 0);
}

}  // namespace
}  // namespace vistrelle::testing
