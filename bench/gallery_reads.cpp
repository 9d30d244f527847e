// Gallery reads: each listing and count endpoint served by the real server, timed for one client
// making one request at a time (fresh loopback connections, whole reply read) and under load (wrk,
// 32 connections), side by side with the fastest equivalent SQL run directly against SQLite.
//
//   gallery_reads DIR [seconds=10] [only]
//
// With `only`, just the reads whose name contains that text (for example "search").
// DIR is an archive made by `seed` (its fixed identifiers name the popular tag, the rare tag and
// the big book). Prints a Markdown table: single-client median and p99 milliseconds, wrk's
// requests per second, and the direct SQL's median.

#include <sqlite3.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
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

constexpr const char* kPopularTag = "t00000000000";
constexpr const char* kRareTag = "t00000000001";
constexpr const char* kTreeTag = "t00000000002";  // 100 descendants
constexpr const char* kBook = "b00000000000";

struct Measure {
  double rate = 0;  // operations per second
  double p50 = 0;   // milliseconds
  double p99 = 0;
  std::string note;
  bool non2xx = false;  // wrk saw replies other than 2xx
};

// ---- wrk --------------------------------------------------------------------------------------

double parseDuration(const std::string& text) {
  double value = std::atof(text.c_str());
  if (text.ends_with("us")) return value / 1000;
  if (text.ends_with("ms")) return value;
  if (text.ends_with("s")) return value * 1000;
  return value;
}

Measure runWrk(uint16_t port, const std::string& path, int seconds) {
  const std::string command =
      fmt::format("wrk -t2 -c32 -d{}s --latency 'http://127.0.0.1:{}{}' 2>&1", seconds, port, path);
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) die("cannot run wrk");
  Measure m;
  std::array<char, 512> line;
  while (fgets(line.data(), line.size(), pipe.get())) {
    std::string text(line.data());
    char unit[32];
    double value;
    if (sscanf(text.c_str(), " 50%% %lf%31s", &value, unit) == 2) {
      m.p50 = parseDuration(fmt::format("{}{}", value, unit));
    } else if (sscanf(text.c_str(), " 99%% %lf%31s", &value, unit) == 2) {
      m.p99 = parseDuration(fmt::format("{}{}", value, unit));
    } else if (sscanf(text.c_str(), "Requests/sec: %lf", &value) == 1) {
      m.rate = value;
    } else if (text.find("Non-2xx") != std::string::npos ||
               text.find("Socket errors") != std::string::npos) {
      m.note += text.substr(0, text.find('\n'));
      m.non2xx = m.non2xx || text.find("Non-2xx") != std::string::npos;
    }
  }
  return m;
}

// A timed read whose reply is not the expected one measures a failure, not the read: stop.
void expectStatus(const bench::Reply& reply, int expected, const std::string& path) {
  if (reply.status != expected) {
    die(fmt::format("{}: status {} instead of {}", path, reply.status, expected));
  }
}

// ---- direct SQL -------------------------------------------------------------------------------

// One connection with the statements of one kind of read, prepared once.
class DirectReader {
 public:
  explicit DirectReader(const std::filesystem::path& database) {
    if (sqlite3_open_v2(database.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      die("cannot open the database");
    }
    sqlite3_busy_timeout(db_, 10000);
    std::string in = "?";
    for (int i = 1; i < 10; ++i) in += ",?";
    tags_ = std::make_unique<Statement>(
        db_,
        "SELECT it.illust_id, t.tag_id, t.tag_type, t.official_name FROM illust_tags it "
        "JOIN tags t ON t.id = it.tag_id WHERE it.illust_id IN (" +
            in + ")");
  }
  ~DirectReader() {
    pages_.clear();
    tags_.reset();
    sqlite3_close(db_);
  }

  // A page: the illustrations' columns, then their tags in a second statement, every column read
  // as text as a reply would need it.
  void Page(const std::string& sql, const std::vector<std::string>& args, int64_t offset) {
    Statement& page = prepared(sql);
    sqlite3_reset(page.get());
    int index = 1;
    for (const auto& arg : args) {
      sqlite3_bind_text(page.get(), index++, arg.c_str(), -1, SQLITE_TRANSIENT);
    }
    sqlite3_bind_int64(page.get(), index, offset);
    std::array<int64_t, 10> keys;
    keys.fill(-1);
    size_t n = 0;
    while (sqlite3_step(page.get()) == SQLITE_ROW && n < keys.size()) {
      keys[n++] = sqlite3_column_int64(page.get(), 0);
      for (int c = 1; c < 4; ++c) sink_ += sqlite3_column_bytes(page.get(), c);
    }
    sqlite3_reset(tags_->get());
    for (size_t i = 0; i < keys.size(); ++i) sqlite3_bind_int64(tags_->get(), i + 1, keys[i]);
    while (sqlite3_step(tags_->get()) == SQLITE_ROW) {
      for (int c = 1; c < 4; ++c) sink_ += sqlite3_column_bytes(tags_->get(), c);
    }
  }

  // Every row of each statement in turn, every column read as text; `args` bound to each.
  void Rows(const std::vector<std::string>& sqls, const std::vector<std::string>& args) {
    for (const std::string& sql : sqls) sink_ += prepared(sql).Bind(args).Drain();
  }

  int64_t Count(const std::string& sql, const std::vector<std::string>& args) {
    Statement& count = prepared(sql);
    sqlite3_reset(count.get());
    int index = 1;
    for (const auto& arg : args) {
      sqlite3_bind_text(count.get(), index++, arg.c_str(), -1, SQLITE_TRANSIENT);
    }
    int64_t n = -1;
    if (sqlite3_step(count.get()) == SQLITE_ROW) n = sqlite3_column_int64(count.get(), 0);
    sink_ += n;
    return n;
  }

 private:
  Statement& prepared(const std::string& sql) {
    for (auto& [text, statement] : pages_) {
      if (text == sql) return *statement;
    }
    pages_.emplace_back(sql, std::make_unique<Statement>(db_, sql));
    return *pages_.back().second;
  }

  sqlite3* db_ = nullptr;
  std::unique_ptr<Statement> tags_;
  std::vector<std::pair<std::string, std::unique_ptr<Statement>>> pages_;
  int64_t sink_ = 0;
};

// Runs `op` one call at a time for about `seconds` (at least 20 calls, at most 2000) after three
// to warm the caches: median and p99 milliseconds.
Measure timeSequential(double seconds, const std::function<void()>& op) {
  for (int i = 0; i < 3; ++i) op();
  std::vector<double> runs;
  const auto started = Clock::now();
  while (runs.size() < 2000 &&
         (runs.size() < 20 ||
          std::chrono::duration<double>(Clock::now() - started).count() < seconds)) {
    const auto before = Clock::now();
    op();
    runs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - before).count());
  }
  std::sort(runs.begin(), runs.end());
  Measure m;
  m.p50 = runs[runs.size() / 2];
  m.p99 = runs[std::min(runs.size() - 1, runs.size() * 99 / 100)];
  return m;
}

// The same page without any index on the table, as a plain ORDER BY would read it: milliseconds,
// median of a few runs.
double unindexedPageMillis(const std::filesystem::path& database, int64_t offset) {
  DirectReader reader(database);
  const std::string sql =
      "SELECT id, illust_id, created_at, original_url FROM illusts NOT INDEXED "
      "ORDER BY created_at DESC LIMIT 10 OFFSET ?";
  std::vector<double> runs;
  for (int i = 0; i < 7; ++i) {
    const auto before = Clock::now();
    reader.Page(sql, {}, offset);
    runs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - before).count());
  }
  std::sort(runs.begin(), runs.end());
  return runs[runs.size() / 2];
}

std::string pageSQL(const std::string& filter) {
  return "SELECT i.id, i.illust_id, i.created_at, i.original_url FROM illusts i " + filter +
         " ORDER BY i.created_at DESC, i.id DESC LIMIT 10 OFFSET ?";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: gallery_reads DIR [seconds=10] [only]\n";
    return 2;
  }
  const std::filesystem::path dir = std::filesystem::absolute(argv[1]);
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 10;
  const std::string only = argc > 3 ? argv[3] : "";
  const std::filesystem::path database = dir / "data/database.sqlite";
  if (!std::filesystem::exists(database)) die("no archive in " + dir.string() + ": run seed");
  if (chdir(dir.c_str()) != 0) die("cannot enter " + dir.string());

  app::Context context;
  auto opened = store::Open("sqlite3", "file:data/database.sqlite?cache=shared&_fk=1");
  if (!opened) die(opened.error().Message());
  store::Client& client = **opened;
  if (auto migrated = client.Migrate(context); !migrated) die(migrated.error().Message());
  http::Router router;
  similar::SimilarPictures similar;
  if (auto loaded = similar.Load(client, context); !loaded) die(loaded.error().Message());
  api::RegisterRoutes(router, client, context, kData, similar);
  auto server = api::NewServer(router, false);
  if (auto error = server->Listen(0); !error.empty()) die(error);
  server->Start();

  const int64_t illusts = DirectReader(database).Count("SELECT COUNT(*) FROM illusts", {});
  // A deep page: nine tenths of the way to the oldest.
  const int64_t deepPage = std::max<int64_t>(1, (illusts + 9) / 10 * 9 / 10);
  // The fastest filters found: walking the created_at index and probing the link table's key
  // finds a popular tag's or a big book's newest ten after a few hundred rows; a rare tag is
  // fastest the other way round, its few rows read through the link index and then sorted (the
  // form the store generates for every filter).
  const std::string tagIn =
      "WHERE i.id IN (SELECT it.illust_id FROM illust_tags it JOIN tags t ON t.id = it.tag_id "
      "WHERE t.tag_id = ?)";
  const std::string tagExists =
      "WHERE EXISTS (SELECT 1 FROM illust_tags it WHERE it.illust_id = i.id AND it.tag_id = "
      "(SELECT id FROM tags WHERE tag_id = ?))";
  const std::string bookIn =
      "WHERE i.id IN (SELECT bi.illust_id FROM book_illusts bi JOIN books b ON b.id = bi.book_id "
      "WHERE b.book_id = ?)";
  const std::string bookExists =
      "WHERE EXISTS (SELECT 1 FROM book_illusts bi WHERE bi.illust_id = i.id AND bi.book_id = "
      "(SELECT id FROM books WHERE book_id = ?))";

  // The search's pair: the tag (of about 20 illustrations) sharing most illustrations with the
  // popular one, and a third tag on one of their shared illustrations to exclude.
  auto firstText = [&](const std::string& sql) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      die("cannot open the database");
    }
    std::string text;
    {
      Statement s(db, sql);
      if (sqlite3_step(s.get()) == SQLITE_ROW) {
        text = reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 0));
      }
    }
    sqlite3_close(db);
    if (text.empty()) die("no tag for: " + sql);
    return text;
  };
  const std::string popularKey =
      fmt::format("(SELECT id FROM tags WHERE tag_id = '{}')", kPopularTag);
  const std::string pairedTag = firstText(fmt::format(
      "SELECT t.tag_id FROM illust_tags a JOIN illust_tags b ON b.illust_id = a.illust_id "
      "JOIN tags t ON t.id = b.tag_id WHERE a.tag_id = {0} AND b.tag_id > 200 "
      "GROUP BY b.tag_id ORDER BY COUNT(*) DESC, b.tag_id LIMIT 1",
      popularKey));
  const std::string excludedTag = firstText(fmt::format(
      "SELECT t.tag_id FROM illust_tags a JOIN illust_tags b ON b.illust_id = a.illust_id "
      "JOIN illust_tags c ON c.illust_id = a.illust_id JOIN tags t ON t.id = c.tag_id "
      "WHERE a.tag_id = {0} AND b.tag_id = (SELECT id FROM tags WHERE tag_id = '{1}') "
      "AND c.tag_id NOT IN (a.tag_id, b.tag_id) ORDER BY c.tag_id LIMIT 1",
      popularKey, pairedTag));

  const std::string rareFirst =
      "WHERE i.id IN (SELECT illust_id FROM illust_tags WHERE tag_id = "
      "(SELECT id FROM tags WHERE tag_id = ?)) AND EXISTS (SELECT 1 FROM illust_tags it WHERE "
      "it.illust_id = i.id AND it.tag_id = (SELECT id FROM tags WHERE tag_id = ?))";
  const std::string notTag =
      " AND NOT EXISTS (SELECT 1 FROM illust_tags it WHERE it.illust_id = i.id AND it.tag_id = "
      "(SELECT id FROM tags WHERE tag_id = ?))";
  const std::string tree =
      "(WITH RECURSIVE sub(id) AS (SELECT id FROM tags WHERE tag_id = ? UNION SELECT t.id FROM "
      "tags t JOIN sub ON t.tag_children = sub.id) SELECT id FROM sub)";
  // A row's probe reads its own few links and tests each against the tree (the unary + keeps
  // SQLite from probing the key once for each of the tree's hundred tags instead).
  const std::string treeExists =
      "WHERE EXISTS (SELECT 1 FROM illust_tags it WHERE it.illust_id = i.id AND +it.tag_id IN " +
      tree + ")";
  const std::string popularNotTree =
      "WHERE EXISTS (SELECT 1 FROM illust_tags it WHERE it.illust_id = i.id AND it.tag_id = "
      "(SELECT id FROM tags WHERE tag_id = ?)) AND NOT EXISTS (SELECT 1 FROM illust_tags it WHERE "
      "it.illust_id = i.id AND +it.tag_id IN " +
      tree + ")";
  // Counting, the excluded illustrations are set aside once: a NOT EXISTS probe would run the
  // recursive sub-select again for each of the popular tag's rows.
  const std::string popularInNotTree =
      "WHERE i.id IN (SELECT illust_id FROM illust_tags WHERE tag_id = "
      "(SELECT id FROM tags WHERE tag_id = ?)) AND i.id NOT IN (SELECT it.illust_id FROM "
      "illust_tags it WHERE it.tag_id IN " +
      tree + ")";
  // The tag reads: the matching tags' ids kept once in a temporary table for a search, then the
  // tags, their aliases, children and parents in one statement each; the full list needs no table
  // (its parents are among the tags).
  const std::string tagColumns = "id, tag_id, created_at, tag_type, official_name, tag_children";
  const std::vector<std::string> searchTags = {
      "CREATE TEMP TABLE IF NOT EXISTS hit (id INTEGER PRIMARY KEY)",
      "DELETE FROM temp.hit",
      "INSERT INTO temp.hit SELECT id FROM tags WHERE official_name LIKE ?1 OR id IN "
      "(SELECT tag_aliases FROM tag_alias WHERE alias LIKE ?1)",
      "SELECT " + tagColumns + " FROM tags WHERE id IN temp.hit",
      "SELECT tag_aliases, alias FROM tag_alias WHERE tag_aliases IN temp.hit",
      "SELECT tag_children, official_name FROM tags WHERE tag_children IN temp.hit",
      "SELECT " + tagColumns +
          " FROM tags WHERE id IN (SELECT tag_children FROM tags WHERE id IN temp.hit)",
  };
  const std::vector<std::string> allTags = {
      "SELECT " + tagColumns + " FROM tags ORDER BY created_at DESC",
      "SELECT tag_aliases, alias FROM tag_alias WHERE tag_aliases IS NOT NULL",
      "SELECT tag_children, official_name FROM tags WHERE tag_children IS NOT NULL",
  };
  auto countSQL = [](const std::string& filter) {
    return "SELECT COUNT(*) FROM illusts i " + filter;
  };

  struct Scenario {
    std::string name;
    std::string path;
    std::function<void(DirectReader&)> direct;
    int status = 200;
  };
  const std::vector<Scenario> scenarios = {
      // The server's own ceiling: a reply that touches no store (400, query empty).
      {"HTTP only, no store work", "/api/illusts/search/", [](DirectReader&) {}, 400},
      {"newest page", "/api/illusts/latest/?page=1",
       [&](DirectReader& r) { r.Page(pageSQL(""), {}, 0); }},
      {fmt::format("page {}", deepPage), fmt::format("/api/illusts/latest/?page={}", deepPage),
       [&](DirectReader& r) { r.Page(pageSQL(""), {}, (deepPage - 1) * 10); }},
      {"popular tag, page 1 (SQL: same IN form)",
       fmt::format("/api/illusts/search/?tagID={}", kPopularTag),
       [&](DirectReader& r) { r.Page(pageSQL(tagIn), {kPopularTag}, 0); }},
      {"popular tag, page 1 (SQL: EXISTS on the index)",
       fmt::format("/api/illusts/search/?tagID={}", kPopularTag),
       [&](DirectReader& r) { r.Page(pageSQL(tagExists), {kPopularTag}, 0); }},
      {"rare tag, page 1", fmt::format("/api/illusts/search/?tagID={}", kRareTag),
       [&](DirectReader& r) { r.Page(pageSQL(tagIn), {kRareTag}, 0); }},
      {"book, page 1 (SQL: same IN form)", fmt::format("/api/illusts/search/?bookID={}", kBook),
       [&](DirectReader& r) { r.Page(pageSQL(bookIn), {kBook}, 0); }},
      {"book, page 1 (SQL: EXISTS on the index)",
       fmt::format("/api/illusts/search/?bookID={}", kBook),
       [&](DirectReader& r) { r.Page(pageSQL(bookExists), {kBook}, 0); }},
      {"count, all", "/api/illusts/count",
       [&](DirectReader& r) { r.Count("SELECT COUNT(*) FROM illusts", {}); }},
      {"count, popular tag", fmt::format("/api/illusts/count?tagID={}", kPopularTag),
       [&](DirectReader& r) {
         r.Count(
             "SELECT COUNT(*) FROM illust_tags WHERE tag_id = "
             "(SELECT id FROM tags WHERE tag_id = ?)",
             {kPopularTag});
       }},
      // The search read. The fastest SQL found for each: the rare tag's links read first and the
      // other conditions probed for each; the tree's page walking the created_at index with one
      // probe of the link table per row, its count over the tree's links alone.
      {"search: popular and rare tag, page 1",
       fmt::format("/api/illusts/query/?tag={}&tag={}", kPopularTag, pairedTag),
       [&](DirectReader& r) {
         r.Page(pageSQL(rareFirst), {pairedTag, kPopularTag}, 0);
       }},
      {"search: popular and rare tag, count",
       fmt::format("/api/illusts/query/count?tag={}&tag={}", kPopularTag, pairedTag),
       [&](DirectReader& r) {
         r.Count(countSQL(rareFirst), {pairedTag, kPopularTag});
       }},
      {"search: popular and rare tag, one excluded, page 1",
       fmt::format("/api/illusts/query/?tag={}&tag={}&not={}", kPopularTag, pairedTag, excludedTag),
       [&](DirectReader& r) {
         r.Page(pageSQL(rareFirst + notTag), {pairedTag, kPopularTag, excludedTag}, 0);
       }},
      {"search: popular and rare tag, one excluded, count",
       fmt::format("/api/illusts/query/count?tag={}&tag={}&not={}", kPopularTag, pairedTag,
                   excludedTag),
       [&](DirectReader& r) {
         r.Count(countSQL(rareFirst + notTag), {pairedTag, kPopularTag, excludedTag});
       }},
      {"search: a tag with 100 descendants, page 1",
       fmt::format("/api/illusts/query/?tag={}&sub=1", kTreeTag),
       [&](DirectReader& r) { r.Page(pageSQL(treeExists), {kTreeTag}, 0); }},
      {"search: a tag with 100 descendants, count",
       fmt::format("/api/illusts/query/count?tag={}&sub=1", kTreeTag),
       [&](DirectReader& r) {
         r.Count("SELECT COUNT(DISTINCT illust_id) FROM illust_tags WHERE tag_id IN " + tree,
                 {kTreeTag});
       }},
      {"search: popular tag, descendants of another excluded, page 1",
       fmt::format("/api/illusts/query/?tag={}&not={}&sub=1", kPopularTag, kTreeTag),
       [&](DirectReader& r) {
         r.Page(pageSQL(popularNotTree), {kPopularTag, kTreeTag}, 0);
       }},
      {"search: popular tag, descendants of another excluded, count",
       fmt::format("/api/illusts/query/count?tag={}&not={}&sub=1", kPopularTag, kTreeTag),
       [&](DirectReader& r) {
         r.Count(countSQL(popularInNotTree), {kPopularTag, kTreeTag});
       }},
      {"tag search \"ab\"", "/api/tags/search/?query=ab",
       [&](DirectReader& r) { r.Rows(searchTags, {"%ab%"}); }},
      {"all tags", "/api/tags/all/", [&](DirectReader& r) { r.Rows(allTags, {}); }},
      {"count, book", fmt::format("/api/illusts/count?bookID={}", kBook),
       [&](DirectReader& r) {
         r.Count(
             "SELECT COUNT(*) FROM book_illusts WHERE book_id = "
             "(SELECT id FROM books WHERE book_id = ?)",
             {kBook});
       }},
  };

  std::cout << fmt::format(
      "Archive: {} illustrations. One client: sequential GETs for {} s each; wrk -t2 -c32 -d{}s; "
      "direct SQL: one connection, one call at a time.\n\n",
      illusts, seconds, seconds);
  std::cout << "| read | one client median ms | one client p99 ms | wrk -c32 req/s | "
               "direct SQL median ms |\n|---|---:|---:|---:|---:|\n";
  DirectReader reader(database);
  for (const auto& s : scenarios) {
    if (s.name.find(only) == std::string::npos) continue;
    const Measure single = timeSequential(
        seconds, [&] { expectStatus(bench::Get(server->Port(), s.path), s.status, s.path); });
    const Measure load = runWrk(server->Port(), s.path, seconds);
    // wrk names the replies that were not 2xx; only the deliberate refusal may have them.
    if (s.status == 200 && load.non2xx) die(fmt::format("{}: {}", s.path, load.note));
    const Measure direct = timeSequential(std::min(seconds, 2), [&] { s.direct(reader); });
    std::cout << fmt::format("| {} | {:.2f} | {:.2f} | {:.0f} | {:.3f} |{}\n", s.name, single.p50,
                             single.p99, load.rate, direct.p50,
                             load.note.empty() ? "" : " " + load.note);
    std::cout.flush();
  }
  std::cout << fmt::format(
      "\nWithout an index on created_at (direct SQL, median of 7): newest page {:.1f} ms, page {} "
      "{:.1f} ms.\n",
      unindexedPageMillis(database, 0), deepPage,
      unindexedPageMillis(database, (deepPage - 1) * 10));
  server->Shutdown();
  (void)client.Close();
  return 0;
}
