// Tag reads on a large archive: the search and the full list served by the real server, side by
// side with the fastest equivalent SQL run directly against SQLite on the same database (the same
// rows, in the reply's order).
//
//   tags_bench DIR [tags=20000] [aliases=40000] [runs=15] [only]
//
// With `only`, just the reads whose name contains that text (for example "all").
// DIR/data/database.sqlite is made afresh: the schema through the store, then the rows inserted
// directly in one transaction. Tags are "t" + 11 digits; every fifth tag from 100 on has a parent.
// Prints a Markdown table of median latencies in milliseconds.

#include <sqlite3.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "api/routes.hpp"
#include "app/context.hpp"
#include "app/data_layout.hpp"
#include "direct_sql.hpp"
#include "http/router.hpp"
#include "http/server.hpp"
#include "http_get.hpp"
#include "store/client.hpp"

// The data folder, in the working directory the test or benchmark runs in.
static const vistrelle::app::DataLayout kData = vistrelle::app::DataLayout::At("data");

namespace {

using namespace vistrelle;
using Clock = std::chrono::steady_clock;
using bench::die;
using bench::Statement;

std::string tagID(int64_t n) {
  return fmt::format("t{:011d}", n);
}

// ---- SQLite, directly -------------------------------------------------------------------------

void exec(sqlite3* db, const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    std::string text = message ? message : "";
    sqlite3_free(message);
    die(sql + ": " + text);
  }
}

std::string randomWord(std::mt19937_64& random, int shortest, int longest) {
  std::uniform_int_distribution<int> length(shortest, longest);
  std::uniform_int_distribution<int> letter('a', 'z');
  std::string word(length(random), ' ');
  for (char& c : word) c = static_cast<char>(letter(random));
  return word;
}

// The archive's rows, inserted in one transaction: random latin words as official names (made
// unique by the tag's number) and as aliases, spread evenly over the tags.
void seed(const std::filesystem::path& database, int64_t tags, int64_t aliases) {
  sqlite3* db = nullptr;
  if (sqlite3_open(database.c_str(), &db) != SQLITE_OK) die("cannot open the database");
  exec(db, "BEGIN IMMEDIATE");
  std::mt19937_64 random(20261216);
  const store::Time now = store::Time::Now();
  {
    Statement tag(db,
                  "INSERT INTO tags (id, tag_id, created_at, tag_type, official_name, "
                  "tag_children) VALUES (?, ?, ?, ?, ?, ?)");
    static const char* const kTypes[] = {"work", "character", "author", "other"};
    for (int64_t n = 0; n < tags; ++n) {
      sqlite3_reset(tag.get());
      const std::string texts[] = {
          tagID(n), store::FormatDriverTime(store::Time::Local(now.UnixSeconds() - tags + n, 0)),
          kTypes[n % 4], fmt::format("{} {}", randomWord(random, 6, 10), n)};
      sqlite3_bind_int64(tag.get(), 1, n + 1);
      for (int i = 0; i < 4; ++i) {
        sqlite3_bind_text(tag.get(), i + 2, texts[i].c_str(), -1, SQLITE_TRANSIENT);
      }
      if (n >= 100 && n % 5 == 0) {
        sqlite3_bind_int64(tag.get(), 6, n / 5 + 1);
      } else {
        sqlite3_bind_null(tag.get(), 6);
      }
      if (sqlite3_step(tag.get()) != SQLITE_DONE) die(sqlite3_errmsg(db));
    }
    Statement alias(db, "INSERT INTO tag_alias (alias, tag_aliases) VALUES (?, ?)");
    for (int64_t n = 0; n < aliases; ++n) {
      alias.Bind({randomWord(random, 4, 8)});
      sqlite3_bind_int64(alias.get(), 2, n % tags + 1);
      if (sqlite3_step(alias.get()) != SQLITE_DONE) die(sqlite3_errmsg(db));
    }
  }
  exec(db, "COMMIT");
  exec(db, "ANALYZE");
  sqlite3_close(db);
}

// A tag read as the program answers it, in the fewest statements that give the same rows, on a
// connection set up as the server's are (no SQLite mutex, reads from the mapped file). A search's
// ids are computed once into a temporary table, then the tags, their aliases, their children and
// their parents are read, each for all of them at once. The full list (`hits` empty) needs no
// table: the tags in order, every alias and every child, the parents being among the tags.
class DirectTags {
 public:
  // `order`: the ORDER BY of the tags, when the reply has an order.
  DirectTags(const std::filesystem::path& database, const std::string& hits,
             const std::string& order) {
    if (sqlite3_open_v2(database.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
      die("cannot open the database");
    }
    exec(db_, "PRAGMA mmap_size = 1073741824");
    const std::string columns = "id, tag_id, created_at, tag_type, official_name, tag_children";
    std::vector<std::string> reads;
    if (hits.empty()) {
      reads = {
          fmt::format("SELECT {} FROM tags{}", columns, order),
          "SELECT tag_aliases, alias FROM tag_alias WHERE tag_aliases IS NOT NULL",
          "SELECT tag_children, official_name FROM tags WHERE tag_children IS NOT NULL",
      };
    } else {
      exec(db_, "CREATE TEMP TABLE hit (id INTEGER PRIMARY KEY)");
      clear_ = std::make_unique<Statement>(db_, "DELETE FROM temp.hit");
      fill_ = std::make_unique<Statement>(db_, "INSERT INTO temp.hit " + hits);
      reads = {
          fmt::format("SELECT {} FROM tags WHERE id IN temp.hit{}", columns, order),
          "SELECT tag_aliases, alias FROM tag_alias WHERE tag_aliases IN temp.hit",
          fmt::format("SELECT {} FROM tags WHERE tag_children IN temp.hit", columns),
          fmt::format("SELECT {} FROM tags WHERE id IN (SELECT tag_children FROM tags WHERE id "
                      "IN temp.hit)",
                      columns),
      };
    }
    for (const std::string& sql : reads) reads_.push_back(std::make_unique<Statement>(db_, sql));
  }
  ~DirectTags() {
    clear_.reset();
    fill_.reset();
    reads_.clear();
    sqlite3_close(db_);
  }
  int64_t Run(const std::vector<std::string>& args) {
    if (fill_) {
      clear_->Bind({}).Drain();
      fill_->Bind(args).Drain();
    }
    int64_t bytes = 0;
    for (auto& s : reads_) bytes += s->Bind({}).Drain();
    return bytes;
  }

 private:
  sqlite3* db_ = nullptr;
  std::unique_ptr<Statement> clear_, fill_;
  std::vector<std::unique_ptr<Statement>> reads_;
};

// How many rows `sql` gives.
int64_t countRows(const std::filesystem::path& database, const std::string& sql,
                  const std::vector<std::string>& args) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    die("cannot open the database");
  }
  int64_t n = 0;
  {
    Statement count(db, "SELECT COUNT(*) FROM (" + sql + ")");
    if (sqlite3_step(count.Bind(args).get()) == SQLITE_ROW) {
      n = sqlite3_column_int64(count.get(), 0);
    }
  }
  sqlite3_close(db);
  return n;
}

// ---- HTTP ---------------------------------------------------------------------------------------

// One GET on a fresh connection; the size of the reply.
size_t get(uint16_t port, const std::string& target) {
  const bench::Reply reply = bench::Get(port, target);
  if (reply.status != 200) die(fmt::format("{}: status {}", target, reply.status));
  return reply.bytes;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Median milliseconds of `runs` calls after two to warm the caches.
double timeIt(int runs, const std::function<void()>& op) {
  op();
  op();
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const auto before = Clock::now();
    op();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - before).count());
  }
  return median(ms);
}

// The LIKE pattern the program binds for a search text without special characters.
std::string contains(const std::string& text) {
  return "%" + text + "%";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: tags_bench DIR [tags=20000] [aliases=40000] [runs=15] [only]\n";
    return 2;
  }
  const std::filesystem::path dir = std::filesystem::absolute(argv[1]);
  const int64_t tags = argc > 2 ? std::atoll(argv[2]) : 20000;
  const int64_t aliases = argc > 3 ? std::atoll(argv[3]) : 40000;
  const int runs = argc > 4 ? std::atoi(argv[4]) : 15;
  const std::string only = argc > 5 ? argv[5] : "";
  if (tags < 200 || aliases < 0 || runs < 1) die("at least 200 tags and one run");

  std::filesystem::remove_all(dir / "data");
  std::filesystem::create_directories(dir / "data/illusts");
  if (chdir(dir.c_str()) != 0) die("cannot enter " + dir.string());
  const std::filesystem::path database = dir / "data/database.sqlite";

  app::Context context;
  auto opened = store::Open("sqlite3", "file:data/database.sqlite?cache=shared&_fk=1");
  if (!opened) die(opened.error().Message());
  store::Client& client = **opened;
  if (auto migrated = client.Migrate(context); !migrated) die(migrated.error().Message());
  const auto seeding = Clock::now();
  seed(database, tags, aliases);
  const double seedSeconds = std::chrono::duration<double>(Clock::now() - seeding).count();

  http::Router router;
  similar::SimilarPictures similar;
  if (auto loaded = similar.Load(client, context); !loaded) die(loaded.error().Message());
  api::RegisterRoutes(router, client, context, kData, similar);
  auto server = api::NewServer(router, false);
  if (auto error = server->Listen(0); !error.empty()) die(error);
  server->Start();

  const std::string searchHits =
      "SELECT id FROM tags WHERE (official_name LIKE ?1 OR id IN (SELECT tag_aliases FROM "
      "tag_alias WHERE alias LIKE ?1))";
  struct Scenario {
    std::string name;
    std::string target;
    std::string hits;  // the ids of the tags the reply holds; empty for every tag
    std::vector<std::string> args;
    std::string order = {};  // the reply's order
  };
  const std::vector<Scenario> scenarios = {
      {"search, 1 character (\"a\")", "/api/tags/search/?query=a", searchHits, {contains("a")}},
      {"search, 3 characters (\"abc\")",
       "/api/tags/search/?query=abc",
       searchHits,
       {contains("abc")}},
      {"search \"ab\", 2 exclusions",
       fmt::format("/api/tags/search/?query=ab&exclude={}&exclude={}", tagID(1), tagID(2)),
       searchHits + " AND tag_id NOT IN (?2, ?3)",
       {contains("ab"), tagID(1), tagID(2)}},
      {"all tags", "/api/tags/all/", "", {}, " ORDER BY created_at DESC"},
  };

  std::cout << fmt::format(
      "Archive: {} tags, {} aliases (seeded in {:.1f} s). Median of {} sequential runs, ms.\n\n",
      tags, aliases, seedSeconds, runs);
  std::cout << "| read | tags in reply | reply bytes | HTTP ms | direct SQL ms | HTTP/SQL |\n"
               "|---|---:|---:|---:|---:|---:|\n";
  for (const auto& s : scenarios) {
    if (s.name.find(only) == std::string::npos) continue;
    size_t bytes = 0;
    const double viaHTTP = timeIt(runs, [&] { bytes = get(server->Port(), s.target); });
    DirectTags direct(database, s.hits, s.order);
    const double viaSQL = timeIt(runs, [&] { direct.Run(s.args); });
    const int64_t found =
        countRows(database, s.hits.empty() ? "SELECT id FROM tags" : s.hits, s.args);
    std::cout << fmt::format("| {} | {} | {} | {:.1f} | {:.1f} | {:.2f} |\n", s.name, found, bytes,
                             viaHTTP, viaSQL, viaHTTP / viaSQL);
    std::cout.flush();
  }
  server->Shutdown();
  (void)client.Close();
  return 0;
}
