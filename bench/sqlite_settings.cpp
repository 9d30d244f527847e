// Connection settings for a read-heavy archive, measured before adopting: the gallery's heaviest
// reads run directly against SQLite on one connection per setting (page cache size, memory map,
// temporary storage), medians of repeated runs after warming.
//
//   sqlite_settings DIR [runs=30]
//
// DIR is an archive made by `seed`. Prints a Markdown table of milliseconds.

#include <sqlite3.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "direct_sql.hpp"

namespace {

using namespace vistrelle;
using bench::die;
using bench::Statement;

// One query to time; `args` holds the text for the `?` placeholders in `sql` and stays empty when
// there are none.
struct Read {
  std::string name;
  std::string sql;
  std::vector<std::string> args;
};

// Prepares the statement once, before any clock starts, so the figures cover binding and stepping
// but not SQL parsing or planning. The median keeps a few slow outliers from shifting the result.
double medianMillis(sqlite3* db, const Read& read, int runs) {
  Statement s(db, read.sql);
  std::vector<double> ms;
  for (int i = 0; i < runs + 3; ++i) {
    // Three extra passes warm the caches and go untimed: with runs = 30 the loop turns 33 times
    // and keeps 30 samples.
    const auto before = std::chrono::steady_clock::now();
    s.Bind(read.args).Drain();
    if (i >= 3) {
      ms.push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before)
              .count());
    }
  }
  std::sort(ms.begin(), ms.end());
  // For an even count this is the upper of the two middle values: of 30 samples, index 15, the
  // 16th smallest.
  return ms[ms.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: sqlite_settings DIR [runs=30]\n";
    return 2;
  }
  const std::filesystem::path database = std::filesystem::path(argv[1]) / "data/database.sqlite";
  const int runs = argc > 2 ? std::atoi(argv[2]) : 30;
  if (!std::filesystem::exists(database)) die("no archive: run seed");

  const std::string columns = "SELECT id, illust_id, created_at, original_url FROM illusts";
  // `id` breaks ties between equal `created_at` values, so page order is fixed. The text ends at
  // OFFSET, and each read appends its own number or expression.
  const std::string order = " ORDER BY created_at DESC, id DESC LIMIT 10 OFFSET ";
  // The tag identifiers must match those `seed` writes. The 90 % page computes its offset in SQL:
  // 100,000 rows give 90,000, all stepped past before ten are returned.
  const std::vector<Read> reads = {
      {"newest page", columns + order + "0", {}},
      {"page at 90 %", columns + order + "((SELECT COUNT(*) FROM illusts) * 9 / 10)", {}},
      {"popular tag, page 1 (EXISTS)",
       columns +
           " WHERE EXISTS (SELECT 1 FROM illust_tags WHERE illust_tags.illust_id = illusts.id "
           "AND illust_tags.tag_id IN (SELECT id FROM tags WHERE tag_id = ?))" +
           order + "0",
       {"t00000000000"}},
      {"rare tag, page 1 (IN)",
       columns +
           " WHERE id IN (SELECT illust_id FROM illust_tags JOIN tags ON tags.id = "
           "illust_tags.tag_id WHERE tags.tag_id = ?)" +
           order + "0",
       {"t00000000001"}},
      {"count, all", "SELECT COUNT(*) FROM illusts", {}},
      {"count, popular tag",
       "SELECT COUNT(*) FROM illust_tags WHERE tag_id IN (SELECT id FROM tags WHERE tag_id = ?)",
       {"t00000000000"}},
  };
  const std::vector<std::pair<std::string, std::string>> settings = {
      {"defaults (2 MB cache)", ""},
      {"cache_size 64 MB", "PRAGMA cache_size = -65536"},
      {"mmap_size 1 GB", "PRAGMA mmap_size = 1073741824"},
      {"mmap 1 GB, cache 64 MB", "PRAGMA mmap_size = 1073741824; PRAGMA cache_size = -65536"},
      {"temp_store memory", "PRAGMA temp_store = MEMORY"},
  };

  std::cout << "| setting |";
  for (const auto& r : reads) std::cout << " " << r.name << " |";
  std::cout << "\n|---|";
  for (size_t i = 0; i < reads.size(); ++i) std::cout << "---:|";
  std::cout << "\n";
  for (const auto& [name, pragmas] : settings) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      die("cannot open the database");
    }
    if (!pragmas.empty() && sqlite3_exec(db, pragmas.c_str(), nullptr, nullptr, nullptr) != 0) {
      die(sqlite3_errmsg(db));
    }
    std::cout << "| " << name << " |";
    // Same order as the header loop, so each figure lands under its read's name.
    for (const auto& r : reads) std::cout << fmt::format(" {:.3f} |", medianMillis(db, r, runs));
    std::cout << "\n";
    std::cout.flush();
    sqlite3_close(db);
  }
  return 0;
}
