// Builds a benchmark archive: N illustrations with 4 distinct tags each, T tags with two aliases
// each, B books. The
// schema and the program's own indexes are made through the store; the rows are inserted straight
// into SQLite with prepared statements in one transaction, and the secondary indexes are built
// once at the end, so a million illustrations take well under two minutes.
//
//   seed DIR [illusts=100000] [tags=20000] [books=500]
//
// DIR becomes a working directory of the program (DIR/data/database.sqlite). The identifiers are
// fixed so benchmarks can name them: illustrations "i" + 11 digits, tags "t" + 11 digits, books
// "b" + 11 digits. Tag 0 is popular (on every tenth illustration), tag 1 is rare (on five), tag 2
// has 100 descendants, book 0 holds 1,000 illustrations and the others 1 to 100. The last line
// printed names them as JSON.

#include <sqlite3.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "app/context.hpp"
#include "direct_sql.hpp"
#include "store/client.hpp"
#include "store/time.hpp"

namespace {

using namespace vistrelle;
using bench::die;
using bench::Statement;

constexpr int kTagsPerIllust = 4;

std::string publicID(char kind, int64_t n) {
  return fmt::format("{}{:011d}", kind, n);
}

void exec(sqlite3* db, const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    die(fmt::format("{}: {}", sql, message ? message : "failed"));
  }
}

// Binds `values` (text or integers) to `s`, runs it once and returns the new row's key.
template <class... V>
int64_t insert(sqlite3* db, Statement& s, const V&... values) {
  sqlite3_reset(s.get());
  int i = 1;
  auto bind = [&](const auto& v) {
    if constexpr (std::is_integral_v<std::decay_t<decltype(v)>>) {
      sqlite3_bind_int64(s.get(), i++, v);
    } else {
      const std::string_view text(v);
      sqlite3_bind_text(s.get(), i++, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }
  };
  (bind(values), ...);
  if (sqlite3_step(s.get()) != SQLITE_DONE) die(sqlite3_errmsg(db));
  return sqlite3_last_insert_rowid(db);
}

// Makes the schema and the program's indexes through the store, as the program would on start.
void migrate(const std::filesystem::path& database) {
  auto client = store::Open("sqlite3", fmt::format("file:{}?_fk=1", database.string()));
  if (!client) die(client.error().Message());
  if (auto migrated = (*client)->Migrate(app::Context::Background()); !migrated) {
    die(migrated.error().Message());
  }
  (void)(*client)->Close();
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

  const auto started = std::chrono::steady_clock::now();
  std::filesystem::create_directories(dir / "data/illusts");
  const std::filesystem::path database = dir / "data/database.sqlite";
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::filesystem::remove(database.string() + suffix);
  }
  migrate(database);

  sqlite3* db = nullptr;
  if (sqlite3_open(database.c_str(), &db) != SQLITE_OK) die("cannot open the database");
  // Nothing here needs to survive a crash: a failed seed is simply run again.
  exec(db, "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; PRAGMA cache_size = -262144");
  // The secondary indexes are dropped and built again at the end: one sort each instead of a
  // million random insertions.
  std::vector<std::pair<std::string, std::string>> indexes;  // name, CREATE statement
  {
    Statement list(db,
                   "SELECT name, sql FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL "
                   "AND name NOT LIKE '%_key'");
    while (sqlite3_step(list.get()) == SQLITE_ROW) {
      indexes.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(list.get(), 0)),
                           reinterpret_cast<const char*>(sqlite3_column_text(list.get(), 1)));
    }
  }
  for (const auto& [name, create] : indexes) exec(db, fmt::format("DROP INDEX `{}`", name));
  exec(db, "BEGIN");

  std::mt19937_64 random(20261216);
  const int64_t baseSeconds = store::Time::Now().UnixSeconds();
  auto at = [&](int64_t minutes) {
    return store::FormatDriverTime(
        store::Time::Local(baseSeconds - 60 * (illustCount - minutes), 0));
  };
  static const char* const kTypes[] = {"work", "character", "author", "other"};

  std::vector<int64_t> tagKeys(tagCount);
  {
    Statement tag(db,
                  "INSERT INTO tags (tag_id, created_at, tag_type, official_name) "
                  "VALUES (?, ?, ?, ?)");
    const std::string created = at(0);
    for (int64_t n = 0; n < tagCount; ++n) {
      tagKeys[n] =
          insert(db, tag, publicID('t', n), created, kTypes[n % 4], fmt::format("Tag {}", n));
    }
  }

  // Two aliases per tag, random latin words of 4 to 8 letters.
  {
    Statement alias(db, "INSERT INTO tag_alias (alias, tag_aliases) VALUES (?, ?)");
    std::uniform_int_distribution<int> length(4, 8);
    std::uniform_int_distribution<int> letter('a', 'z');
    for (int64_t n = 0; n < 2 * tagCount; ++n) {
      std::string word(length(random), ' ');
      for (char& c : word) c = static_cast<char>(letter(random));
      insert(db, alias, word, tagKeys[n % tagCount]);
    }
  }

  // Tag 2 heads a tree of 100 descendants on two levels: tags 3 to 12 its children, tags 13 to 102
  // theirs, nine each.
  if (tagCount >= 103) {
    Statement parent(db, "UPDATE tags SET tag_children = ? WHERE id = ?");
    for (int64_t n = 3; n <= 102; ++n) {
      sqlite3_reset(parent.get());
      sqlite3_bind_int64(parent.get(), 1, tagKeys[n <= 12 ? 2 : 3 + (n - 13) / 9]);
      sqlite3_bind_int64(parent.get(), 2, tagKeys[n]);
      if (sqlite3_step(parent.get()) != SQLITE_DONE) die(sqlite3_errmsg(db));
    }
  }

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
  {
    Statement illust(db,
                     "INSERT INTO illusts (illust_id, created_at, sha1_hash, original_url) "
                     "VALUES (?, ?, ?, ?)");
    Statement link(db, "INSERT INTO illust_tags (illust_id, tag_id) VALUES (?, ?)");
    for (int64_t n = 0; n < illustCount; ++n) {
      illustKeys[n] = insert(db, illust, publicID('i', n), at(n), fmt::format("{:040x}", n),
                             fmt::format("https://example.com/works/{}", n));
      for (int64_t tag : tagsOf(n)) insert(db, link, illustKeys[n], tag);
    }
  }

  std::uniform_int_distribution<int64_t> bookSize(1, 100);
  std::uniform_int_distribution<int64_t> anyIllust(0, illustCount - 1);
  {
    Statement book(db, "INSERT INTO books (book_id, created_at, book_name) VALUES (?, ?, ?)");
    Statement member(db, "INSERT INTO book_illusts (book_id, illust_id) VALUES (?, ?)");
    const std::string created = at(0);
    for (int64_t n = 0; n < bookCount; ++n) {
      const int64_t key = insert(db, book, publicID('b', n), created, fmt::format("Book {}", n));
      const int64_t size = n == 0 ? std::min<int64_t>(1000, illustCount) : bookSize(random);
      std::vector<int64_t> members;
      while (static_cast<int64_t>(members.size()) < size) {
        const int64_t illust = illustKeys[anyIllust(random)];
        if (std::find(members.begin(), members.end(), illust) == members.end()) {
          members.push_back(illust);
        }
      }
      for (int64_t illust : members) insert(db, member, key, illust);
    }
  }
  exec(db, "COMMIT");
  for (const auto& [name, create] : indexes) exec(db, create);
  exec(db, "PRAGMA journal_mode = WAL");
  sqlite3_close(db);

  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::cerr << fmt::format("seeded {} illustrations, {} tags ({} aliases), {} books in {:.1f} s\n",
                           illustCount, tagCount, 2 * tagCount, bookCount, seconds);
  std::cout << fmt::format(
      R"({{"illusts":{},"popularTag":"{}","rareTag":"{}","treeTag":"{}","book":"{}","pages":{}}})"
      "\n",
      illustCount, publicID('t', 0), publicID('t', 1), publicID('t', 2), publicID('b', 0),
      (illustCount + 9) / 10);
  return 0;
}
