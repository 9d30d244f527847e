// Concurrent writers: twenty clients write at once (tags with aliases and parents, registrations of
// small images, book updates, deletes). No write fails, the archive is undamaged, and what is
// stored is exactly what each client was told.

#include <gtest/gtest.h>

#include <thread>

#include "stress/writer_client.hpp"

namespace vistrelle::testing {
namespace {

TEST(ConcurrentWriters, everyWriteSucceedsAndEveryCountMatchesTheReplies) {
  constexpr int kClients = 20;
  const int writes = StressScale(15, 50);
  std::mt19937 random(StressSeed());
  RunningArchive archive;

  std::vector<std::unique_ptr<Client>> clients;
  std::atomic<bool> failed = false;
  for (int c = 0; c < kClients; ++c) {
    clients.push_back(std::make_unique<Client>(archive, c, World{}, random()));
  }
  std::vector<std::thread> threads;
  for (auto& client : clients) threads.emplace_back([&] { client->Run(failed, writes); });
  for (auto& t : threads) t.join();

  int tags = 0, illusts = 0, books = 0;
  for (const auto& client : clients) {
    EXPECT_EQ(client->refused(), 0) << client->prefix();
    EXPECT_FALSE(client->pending()) << client->prefix() << " lost its connection";
    EXPECT_EQ(client->acknowledged(), writes) << client->prefix();
    const World seen = Observe(archive, client->prefix());
    EXPECT_EQ(seen.Lines(), client->world().Lines()) << client->prefix();
    tags += static_cast<int>(client->world().tags.size());
    illusts += static_cast<int>(client->world().illusts.size());
    books += static_cast<int>(client->world().books.size());
  }
  for (const auto& damage : archive.Damage()) ADD_FAILURE() << damage;
  EXPECT_EQ(archive.Query("SELECT COUNT(*) FROM tags")[0][0], std::to_string(tags));
  EXPECT_EQ(archive.Query("SELECT COUNT(*) FROM books")[0][0], std::to_string(books));
  EXPECT_EQ(Send("GET", "/api/illusts/count").body, std::to_string(illusts));
  std::cout << "concurrent writers: " << kClients << " x " << writes << " writes; " << tags
            << " tags, " << illusts << " illustrations, " << books << " books" << std::endl;
  EXPECT_EQ(archive.Stop(), 0);
}

}  // namespace
}  // namespace vistrelle::testing
