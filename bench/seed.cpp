// Builds a benchmark archive: N illustrations with 4 distinct tags each, T tags, B books, written
// through the entity store in large transactions.
//
//   seed DIR [illusts=100000] [tags=20000] [books=500]
//
// DIR becomes a working directory of the program (DIR/data/database.sqlite). The identifiers are
// fixed so benchmarks can name them: illustrations "i" + 11 digits, tags "t" + 11 digits, books
// "b" + 11 digits. Tag 0 is popular (on every tenth illustration), tag 1 is rare (on five), book 0
// holds 1,000 illustrations and the others 1 to 100. The last line printed names them as JSON.

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "app/context.hpp"
#include "store/client.hpp"

namespace {

using namespace vistrelle;

constexpr size_t kChunk = 2000;  // rows per create-bulk statement batch
constexpr int kTagsPerIllust = 4;

std::string publicID(char kind, int64_t n) {
  return fmt::format("{}{:011d}", kind, n);
}

[[noreturn]] void fail(std::string_view what, const store::Error& error) {
  std::cerr << "seed: " << what << ": " << error.Message() << "\n";
  std::exit(1);
}

template <class T>
T valueOr(store::Result<T>&& result, std::string_view what) {
  if (!result) fail(what, result.error());
  return std::move(*result);
}

// Runs `fill(tx, from, to)` for consecutive ranges of [0, count), one transaction per `perTx` rows.
template <class F>
void inTransactions(store::Client& client, const app::Context& ctx, int64_t count, int64_t perTx,
                    F fill) {
  for (int64_t from = 0; from < count; from += perTx) {
    auto tx = valueOr(client.Tx(ctx), "begin");
    fill(*tx, from, std::min(count, from + perTx));
    if (auto committed = tx->Commit(); !committed) fail("commit", committed.error());
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: seed DIR [illusts=100000] [tags=20000] [books=500]\n";
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  const int64_t illustCount = argc > 2 ? std::atoll(argv[2]) : 100000;
  const int64_t tagCount = argc > 3 ? std::atoll(argv[3]) : 20000;
  const int64_t bookCount = argc > 4 ? std::atoll(argv[4]) : 500;
  if (illustCount < 10 || tagCount < 2 + kTagsPerIllust || bookCount < 1) {
    std::cerr << "seed: at least 10 illustrations, 6 tags and 1 book\n";
    return 2;
  }

  std::filesystem::create_directories(dir / "data/illusts");
  std::filesystem::remove(dir / "data/database.sqlite");
  std::filesystem::remove(dir / "data/database.sqlite-wal");
  std::filesystem::remove(dir / "data/database.sqlite-shm");
  const std::string source =
      fmt::format("file:{}?cache=shared&_fk=1", (dir / "data/database.sqlite").string());
  auto client = valueOr(store::Open("sqlite3", source), "open");
  const app::Context& ctx = app::Context::Background();
  if (auto migrated = client->Migrate(ctx); !migrated) fail("migrate", migrated.error());

  const auto started = std::chrono::steady_clock::now();
  std::mt19937_64 random(20261216);
  const store::Time base = store::Time::Now();
  auto at = [&](int64_t minutes) {
    return store::Time::Local(base.UnixSeconds() - 60 * (illustCount - minutes), 0);
  };
  static const char* const kTypes[] = {"work", "character", "author", "other"};

  std::vector<int64_t> tagKeys(tagCount);
  inTransactions(*client, ctx, tagCount, 20000, [&](store::Tx& tx, int64_t from, int64_t to) {
    for (int64_t i = from; i < to; i += kChunk) {
      std::vector<int64_t> range(std::min<int64_t>(kChunk, to - i));
      std::iota(range.begin(), range.end(), i);
      auto tags = valueOr(tx.Tag
                              .MapCreateBulk(range,
                                             [&](store::TagCreate& c, size_t, int64_t n) {
                                               c.SetTagID(publicID('t', n))
                                                   .SetCreatedAt(at(0))
                                                   .SetTagType(kTypes[n % 4])
                                                   .SetOfficialName(fmt::format("Tag {}", n));
                                             })
                              .Save(ctx),
                          "tags");
      for (size_t k = 0; k < tags.size(); ++k) tagKeys[i + k] = tags[k]->ID;
    }
  });

  // Tag 0 on every tenth illustration, tag 1 on five of them, the rest drawn uniformly from the
  // other tags.
  const int64_t rareEvery = illustCount / 5;
  std::uniform_int_distribution<int64_t> anyTag(2, tagCount - 1);
  auto tagsOf = [&](int64_t n) {
    std::vector<int64_t> picked;
    if (n % 10 == 0) picked.push_back(tagKeys[0]);
    if (n % rareEvery == 7) picked.push_back(tagKeys[1]);
    while (picked.size() < kTagsPerIllust) {
      const int64_t key = tagKeys[anyTag(random)];
      if (std::find(picked.begin(), picked.end(), key) == picked.end()) picked.push_back(key);
    }
    return picked;
  };
  std::vector<int64_t> illustKeys(illustCount);
  inTransactions(*client, ctx, illustCount, 50000, [&](store::Tx& tx, int64_t from, int64_t to) {
    for (int64_t i = from; i < to; i += kChunk) {
      std::vector<int64_t> range(std::min<int64_t>(kChunk, to - i));
      std::iota(range.begin(), range.end(), i);
      auto illusts = valueOr(
          tx.Illust
              .MapCreateBulk(range,
                             [&](store::IllustCreate& c, size_t, int64_t n) {
                               c.SetIllustID(publicID('i', n))
                                   .SetCreatedAt(at(n))
                                   .SetSha1Hash(fmt::format("{:040x}", n))
                                   .SetOriginalURL(fmt::format("https://example.com/works/{}", n))
                                   .AddTagIDs(tagsOf(n));
                             })
              .Save(ctx),
          "illusts");
      for (size_t k = 0; k < illusts.size(); ++k) illustKeys[i + k] = illusts[k]->ID;
    }
  });

  std::uniform_int_distribution<int64_t> bookSize(1, 100);
  std::uniform_int_distribution<int64_t> anyIllust(0, illustCount - 1);
  inTransactions(*client, ctx, bookCount, bookCount, [&](store::Tx& tx, int64_t from, int64_t to) {
    std::vector<int64_t> range(to - from);
    std::iota(range.begin(), range.end(), from);
    valueOr(tx.Book
                .MapCreateBulk(range,
                               [&](store::BookCreate& c, size_t, int64_t n) {
                                 const int64_t size = n == 0 ? std::min<int64_t>(1000, illustCount)
                                                             : bookSize(random);
                                 std::vector<int64_t> members;
                                 while (static_cast<int64_t>(members.size()) < size) {
                                   const int64_t key = illustKeys[anyIllust(random)];
                                   if (std::find(members.begin(), members.end(), key) ==
                                       members.end()) {
                                     members.push_back(key);
                                   }
                                 }
                                 c.SetBookID(publicID('b', n))
                                     .SetCreatedAt(at(0))
                                     .SetBookName(fmt::format("Book {}", n))
                                     .AddIllustIDs(members);
                               })
                .Save(ctx),
            "books");
  });
  if (auto closed = client->Close(); !closed) fail("close", closed.error());

  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::cerr << fmt::format("seeded {} illustrations, {} tags, {} books in {:.1f} s\n", illustCount,
                           tagCount, bookCount, seconds);
  std::cout << fmt::format(
      R"({{"illusts":{},"popularTag":"{}","rareTag":"{}","book":"{}","pages":{}}})"
      "\n",
      illustCount, publicID('t', 0), publicID('t', 1), publicID('b', 0), (illustCount + 9) / 10);
  return 0;
}
