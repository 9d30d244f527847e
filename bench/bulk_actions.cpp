// Bulk actions on a large archive through the real server: one tag added to the illustrations a
// filter selects (the popular tag's, a tenth of the archive), the same tag removed, 10,000
// illustrations appended to a book by their identifiers, and the undo of the tag and of the book,
// each beside the same change made directly in SQL in one transaction. Meanwhile a reader asks
// for the gallery's first pages (the newest, and the popular tag's) one after another, as a
// browser open on the gallery would; their times are those taken while the action ran.
//
//   bulk_actions DIR [runs=3]
//
// DIR is an archive made by `seed`; its database is copied into DIR-bulk-work and the copy is
// changed, so DIR stays as seeded. Prints a Markdown table: the medians over the runs of the
// bulk action and of the direct SQL, their ratio, and the reads' median and p95.

#include <sqlite3.h>
#include <unistd.h>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <boost/json.hpp>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/routes.hpp"
#include "app/context.hpp"
#include "app/data_layout.hpp"
#include "direct_sql.hpp"
#include "http/router.hpp"
#include "http/server.hpp"
#include "http_get.hpp"
#include "store/client.hpp"
#include "timing.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vistrelle;
using bench::Clock;
using bench::die;
using bench::millis;

constexpr const char* kPopularTag = "t00000000000";  // on every tenth illustration
constexpr const char* kAddedTag = "tbulkbench00";
constexpr const char* kBook = "bbulkbench00";
constexpr int kBookPages = 10'000;

// The first pages a gallery open in a browser asks for.
const std::vector<std::string> kReads = {
    "/api/illusts/latest/?page=1",
    std::string("/api/illusts/search/?tagID=") + kPopularTag + "&page=1"};

void exec(sqlite3* db, const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    die(fmt::format("{}: {}", sql, message ? message : "failed"));
  }
}

int64_t single(sqlite3* db, const std::string& sql) {
  bench::Statement s(db, sql);
  if (sqlite3_step(s.get()) != SQLITE_ROW) die(sql + ": no row");
  return sqlite3_column_int64(s.get(), 0);
}

// The change made directly in one write transaction, `args` bound as text; its milliseconds.
double directly(sqlite3* db, const std::string& sql, const std::vector<std::string>& args = {}) {
  const auto started = Clock::now();
  exec(db, "BEGIN IMMEDIATE");
  {
    bench::Statement s(db, sql);
    s.Bind(args);
    if (sqlite3_step(s.get()) != SQLITE_DONE) die(sql.substr(0, 80) + ": " + sqlite3_errmsg(db));
  }
  exec(db, "COMMIT");
  return millis(Clock::now() - started);
}

// The gallery's first pages read one after another while an action runs.
class Reader {
 public:
  explicit Reader(uint16_t port) : port_(port) {}

  // Reads until `during` returns, keeping the times of the reads that ran while it did.
  template <class F>
  auto While(F during) {
    std::atomic<bool> running{true};
    std::thread reader([&] {
      for (size_t i = 0; running; ++i) {
        const auto started = Clock::now();
        const auto reply = bench::Get(port_, kReads[i % kReads.size()]);
        const double took = millis(Clock::now() - started);
        if (reply.status != 200)
          die(fmt::format("{}: {}", kReads[i % kReads.size()], reply.status));
        if (running) {
          std::lock_guard lock(mutex_);
          times_.push_back(took);
        }
      }
    });
    // Let the reader be under way before the action starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto result = during();
    running = false;
    reader.join();
    return result;
  }

  std::vector<double> Take() {
    std::lock_guard lock(mutex_);
    return std::exchange(times_, {});
  }

 private:
  uint16_t port_;
  std::mutex mutex_;
  std::vector<double> times_;
};

struct Done {
  double ms = 0;
  int64_t changed = 0;
  std::string undoToken;
};

Done post(uint16_t port, const std::string& path, const std::string& body) {
  const auto started = Clock::now();
  const auto reply = bench::Send(port, "POST", path, body);
  const double ms = millis(Clock::now() - started);
  if (reply.status != 200)
    die(fmt::format("{} {}: {} {}", path, body.substr(0, 80), reply.status, reply.body));
  const auto json = boost::json::parse(reply.body);
  Done done{ms, json.at("changed").as_int64(), ""};
  if (json.at("undoToken").is_string()) done.undoToken = json.at("undoToken").as_string();
  return done;
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1,
                         static_cast<size_t>(p * static_cast<double>(values.size())))];
}

double median(std::vector<double> values) {
  return percentile(std::move(values), 0.5);
}

struct Row {
  std::string name;
  int64_t illusts = 0;
  std::vector<double> bulk, direct, reads;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: bulk_actions DIR [runs=3]\n";
    return 2;
  }
  const fs::path seeded = fs::absolute(argv[1]);
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  if (!fs::exists(seeded / "data/database.sqlite"))
    die("no archive in " + seeded.string() + ": run seed");
  const fs::path work = seeded.string() + "-bulk-work";
  fs::remove_all(work);
  fs::create_directories(work / "data/illusts");
  fs::create_directories(work / "data/thumbs");
  for (const char* name : {"database.sqlite", "database.sqlite-wal"}) {
    if (fs::exists(seeded / "data" / name))
      fs::copy_file(seeded / "data" / name, work / "data" / name);
  }
  if (chdir(work.c_str()) != 0) die("cannot enter " + work.string());

  app::Context context;
  auto opened = store::Open("sqlite3", "file:data/database.sqlite?cache=shared&_fk=1");
  if (!opened) die(opened.error().Message());
  store::Client& client = **opened;
  if (auto migrated = client.Migrate(context); !migrated) die(migrated.error().Message());
  client.Tag.Create()
      .SetTagID(kAddedTag)
      .SetCreatedAt(store::Time::Now())
      .SetTagType("other")
      .SetOfficialName("bulk benchmark")
      .SaveX(context);
  client.Book.Create()
      .SetBookID(kBook)
      .SetCreatedAt(store::Time::Now())
      .SetBookName("bulk benchmark")
      .SaveX(context);
  const app::DataLayout data = app::DataLayout::At("data");
  http::Router router;
  api::RegisterRoutes(router, client, context, data);
  auto server = api::NewServer(router, false);
  if (auto error = server->Listen(0); !error.empty()) die(error);
  server->Start();
  const uint16_t port = server->Port();

  sqlite3* db = nullptr;
  if (sqlite3_open("data/database.sqlite", &db) != SQLITE_OK) die("cannot open the copy");
  sqlite3_busy_timeout(db, 60'000);
  exec(db, "PRAGMA foreign_keys = on");
  const int64_t popular =
      single(db, fmt::format("SELECT id FROM tags WHERE tag_id = '{}'", kPopularTag));
  const int64_t added =
      single(db, fmt::format("SELECT id FROM tags WHERE tag_id = '{}'", kAddedTag));
  const int64_t book = single(db, fmt::format("SELECT id FROM books WHERE book_id = '{}'", kBook));
  const int64_t selected =
      single(db, fmt::format("SELECT COUNT(*) FROM illust_tags WHERE tag_id = {}", popular));
  const int64_t total = single(db, "SELECT COUNT(*) FROM illusts");

  const std::string addSQL = fmt::format(
      "INSERT INTO illust_tags (illust_id, tag_id) SELECT illust_id, {} FROM illust_tags WHERE "
      "tag_id = {}",
      added, popular);
  const std::string removeSQL = fmt::format(
      "DELETE FROM illust_tags WHERE tag_id = {} AND illust_id IN (SELECT illust_id FROM "
      "illust_tags WHERE tag_id = {})",
      added, popular);
  // The same identifiers as the request sends, bound to one statement.
  std::vector<std::string> pageIDs;
  for (int n = 0; n < kBookPages; ++n) pageIDs.push_back(fmt::format("i{:011d}", n));
  std::string marks;
  for (int n = 0; n < kBookPages; ++n) marks += n ? ", ?" : "?";
  const std::string bookSQL = fmt::format(
      "INSERT INTO book_illusts (book_id, illust_id) SELECT {}, id FROM illusts WHERE illust_id IN "
      "({})",
      book, marks);
  // Only those pages: what the book held before stays.
  const std::string unbookSQL = fmt::format(
      "DELETE FROM book_illusts WHERE book_id = {} AND illust_id IN (SELECT id FROM illusts WHERE "
      "illust_id IN ({}))",
      book, marks);
  const std::string filterBody = fmt::format(R"("query":"tag={}")", kPopularTag);
  const std::string ids = fmt::format("\"{}\"", fmt::join(pageIDs, "\",\""));

  Row addRow{"add one tag (filter)", selected}, removeRow{"remove it (filter)", selected},
      undoTagRow{"undo the tag added", selected},
      bookRow{"append to a book (identifiers)", kBookPages},
      undoBookRow{"undo the append", kBookPages};
  Reader reader(port);
  auto bulk = [&](Row& row, const std::string& path, const std::string& body, int64_t expected) {
    Done done = reader.While([&] { return post(port, path, body); });
    if (done.changed != expected)
      die(fmt::format("{}: changed {}, not {}", row.name, done.changed, expected));
    row.bulk.push_back(done.ms);
    auto reads = reader.Take();
    row.reads.insert(row.reads.end(), reads.begin(), reads.end());
    return done;
  };
  for (int run = 0; run < runs; ++run) {
    const double directAdd = directly(db, addSQL);
    const double directRemove = directly(db, removeSQL);
    addRow.direct.push_back(directAdd);
    removeRow.direct.push_back(directRemove);
    undoTagRow.direct.push_back(directRemove);
    const std::string tagBody = fmt::format(R"({{"tags":["{}"],{}}})", kAddedTag, filterBody);
    Done tagged =
        bulk(addRow, "/api/illusts/bulk", R"({"action":"addTags",)" + tagBody.substr(1), selected);
    bulk(undoTagRow, "/api/illusts/bulk/undo",
         fmt::format(R"({{"undoToken":"{}"}})", tagged.undoToken), selected);
    post(port, "/api/illusts/bulk", R"({"action":"addTags",)" + tagBody.substr(1));
    bulk(removeRow, "/api/illusts/bulk", R"({"action":"removeTags",)" + tagBody.substr(1),
         selected);

    bookRow.direct.push_back(directly(db, bookSQL, pageIDs));
    undoBookRow.direct.push_back(directly(db, unbookSQL, pageIDs));
    Done booked =
        bulk(bookRow, "/api/illusts/bulk",
             fmt::format(R"({{"action":"addToBook","bookID":"{}","illustIDs":[{}]}})", kBook, ids),
             kBookPages);
    bulk(undoBookRow, "/api/illusts/bulk/undo",
         fmt::format(R"({{"undoToken":"{}"}})", booked.undoToken), kBookPages);
  }
  sqlite3_close(db);
  server->Shutdown();
  (void)client.Close();

  std::cout << fmt::format("{} illustrations, {} runs, medians\n\n", total, runs);
  std::cout << "| action | illustrations | bulk (ms) | direct SQL (ms) | ratio | reads meanwhile | "
               "read p50 (ms) | read p95 (ms) |\n"
               "|---|---:|---:|---:|---:|---:|---:|---:|\n";
  for (const Row* row : {&addRow, &removeRow, &bookRow, &undoTagRow, &undoBookRow}) {
    const double b = median(row->bulk), d = median(row->direct);
    std::cout << fmt::format("| {} | {} | {:.0f} | {:.0f} | {:.2f} | {} | {:.1f} | {:.1f} |\n",
                             row->name, row->illusts, b, d, b / d, row->reads.size(),
                             median(row->reads), percentile(row->reads, 0.95));
  }
  fs::current_path(seeded.parent_path());
  fs::remove_all(work);
  return 0;
}
