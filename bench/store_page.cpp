// The newest page of ten illustrations with their tags, read through the builders and read with
// the same two statements written directly against the SQLite C API, on a database of 100,000
// illustrations with four tags each: once reading only what a reply shows, once reading every
// selected column into records as the builders do. Prints the median time of each.

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "store/client.hpp"
#include "store/time.hpp"

using namespace vistrelle;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kIllusts = 100000;
constexpr int kTags = 1000;
constexpr int kRounds = 2000;

void exec(sqlite3* db, const std::string& sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::fprintf(stderr, "%s: %s\n", sql.c_str(), err);
    std::exit(1);
  }
}

void seed(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  exec(db, "BEGIN");
  exec(db,
       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
           std::to_string(kTags) +
           ") INSERT INTO tags (tag_id, created_at, tag_type, official_name) SELECT 'tag' || i, "
           "'2024-05-01 12:00:00 +0900 JST', 'work', 'name' || i FROM n");
  exec(db, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
               std::to_string(kIllusts) +
               ") INSERT INTO illusts (illust_id, created_at, sha1_hash, original_url) SELECT "
               "printf('ill%08d', i), printf('2024-05-01 12:%02d:%02d.%06d +0900 JST', i / 6000 % "
               "60, i / 100 % 60, i), 'h' || i, 'u' || i FROM n");
  exec(db,
       "INSERT INTO illust_tags SELECT i.id, t.id FROM illusts i JOIN tags t ON t.id IN "
       "(i.id % 1000 + 1, (i.id + 250) % 1000 + 1, (i.id + 500) % 1000 + 1, (i.id + 750) % 1000 "
       "+ 1)");
  exec(db, "COMMIT");
  sqlite3_close(db);
}

// The page through the builders; the number of tags read.
[[gnu::noinline]] size_t builderRound(store::Client& client, const app::Context& ctx) {
  auto illusts = client.Illust.Query()
                     .Order(store::Desc("created_at"))
                     .Limit(10)
                     .Offset(0)
                     .WithTags()
                     .AllX(ctx);
  size_t tags = 0;
  for (const auto& i : illusts) tags += i->Edges.Tags.size();
  return tags;
}

// The page through the same two statements, prepared once; the number of tags read.
[[gnu::noinline]] size_t directRound(sqlite3_stmt* page, sqlite3_stmt* tags) {
  struct Row {
    int64_t id;
    std::string illustID, createdAt, sha1, url;
    std::vector<std::string> tags;
  };
  std::vector<Row> rows;
  while (sqlite3_step(page) == SQLITE_ROW) {
    rows.push_back({sqlite3_column_int64(page, 0),
                    reinterpret_cast<const char*>(sqlite3_column_text(page, 1)),
                    reinterpret_cast<const char*>(sqlite3_column_text(page, 2)),
                    reinterpret_cast<const char*>(sqlite3_column_text(page, 3)),
                    reinterpret_cast<const char*>(sqlite3_column_text(page, 4)),
                    {}});
  }
  sqlite3_reset(page);
  for (size_t i = 0; i < rows.size(); ++i) sqlite3_bind_int64(tags, int(i + 1), rows[i].id);
  while (sqlite3_step(tags) == SQLITE_ROW) {
    int64_t owner = sqlite3_column_int64(tags, 0);
    for (auto& r : rows) {
      if (r.id == owner)
        r.tags.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(tags, 2)));
    }
  }
  sqlite3_reset(tags);
  size_t count = 0;
  for (const auto& r : rows) count += r.tags.size();
  return count;
}

// The same statements, every selected column read into a record of its own as the builders must
// (texts copied, times parsed into a Time), the tags as one record per row: the work the builders
// cannot skip, done by hand. The number of tags read.
[[gnu::noinline]] size_t directFullRound(sqlite3_stmt* page, sqlite3_stmt* tags) {
  auto text = [](sqlite3_stmt* s, int column) {
    return std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, column)),
                       static_cast<size_t>(sqlite3_column_bytes(s, column)));
  };
  auto time = [](sqlite3_stmt* s, int column) {
    return *store::ParseDriverTime({reinterpret_cast<const char*>(sqlite3_column_text(s, column)),
                                    static_cast<size_t>(sqlite3_column_bytes(s, column))});
  };
  struct Tag {
    int64_t id;
    std::string tagID;
    store::Time createdAt;
    std::string tagType, officialName;
  };
  struct Illust {
    int64_t id;
    std::string illustID;
    store::Time createdAt;
    std::string sha1, url;
    std::vector<std::shared_ptr<Tag>> tags;
  };
  std::vector<std::shared_ptr<Illust>> rows;
  while (sqlite3_step(page) == SQLITE_ROW) {
    rows.push_back(std::make_shared<Illust>(Illust{sqlite3_column_int64(page, 0),
                                                   text(page, 1),
                                                   time(page, 2),
                                                   text(page, 3),
                                                   text(page, 4),
                                                   {}}));
  }
  sqlite3_reset(page);
  for (size_t i = 0; i < rows.size(); ++i) sqlite3_bind_int64(tags, int(i + 1), rows[i]->id);
  while (sqlite3_step(tags) == SQLITE_ROW) {
    const int64_t owner = sqlite3_column_int64(tags, 0);
    auto tag = std::make_shared<Tag>(Tag{sqlite3_column_int64(tags, 1), text(tags, 2),
                                         time(tags, 3), text(tags, 4), text(tags, 5)});
    for (auto& r : rows) {
      if (r->id == owner) r->tags.push_back(tag);
    }
  }
  sqlite3_reset(tags);
  size_t count = 0;
  for (const auto& r : rows) count += r->tags.size();
  return count;
}

double medianMicros(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  auto dir = std::filesystem::temp_directory_path() / "vistrelle-bench-store-page";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  auto file = dir / "database.sqlite";
  auto client = std::move(*store::Open("sqlite3", "file:" + file.string() + "?_fk=1"));
  const auto& ctx = app::Context::Background();
  if (auto r = client->Migrate(ctx); !r) {
    std::fprintf(stderr, "%s\n", r.error().Message().c_str());
    return 1;
  }
  seed(file);

  // Set up as the store's own connections are: without SQLite's mutex (a connection serves one
  // caller at a time) and reading through the mapped file.
  sqlite3* db = nullptr;
  sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  sqlite3_stmt* mmap = nullptr;
  sqlite3_prepare_v2(db, "PRAGMA mmap_size = 1073741824", -1, &mmap, nullptr);
  if (int rc = sqlite3_step(mmap); rc != SQLITE_ROW && rc != SQLITE_DONE) {
    std::fprintf(stderr, "PRAGMA mmap_size: %s\n", sqlite3_errstr(rc));
    return 1;
  }
  sqlite3_finalize(mmap);
  sqlite3_stmt* page = nullptr;
  sqlite3_stmt* tags = nullptr;
  sqlite3_prepare_v3(db,
                     "SELECT id, illust_id, created_at, sha1_hash, original_url FROM illusts "
                     "ORDER BY created_at DESC LIMIT 10",
                     -1, SQLITE_PREPARE_PERSISTENT, &page, nullptr);
  sqlite3_prepare_v3(db,
                     "SELECT illust_tags.illust_id, tags.id, tags.tag_id, tags.created_at, "
                     "tags.tag_type, tags.official_name FROM tags JOIN illust_tags ON "
                     "illust_tags.tag_id = tags.id WHERE illust_tags.illust_id IN (?, ?, ?, ?, ?, "
                     "?, ?, ?, ?, ?)",
                     -1, SQLITE_PREPARE_PERSISTENT, &tags, nullptr);

  // The sides take turns, round by round, so that a change in the machine's load while the
  // benchmark runs weighs on all alike. STORE_PAGE_ONLY=builders, =direct or =direct-full runs one
  // side alone (for a profile of it).
  const char* only = std::getenv("STORE_PAGE_ONLY");
  const bool builders = only == nullptr || std::string_view(only) == "builders";
  const bool directly = only == nullptr || std::string_view(only) == "direct";
  const bool fully = only == nullptr || std::string_view(only) == "direct-full";
  std::vector<double> builder, direct, directFull;
  size_t checksum = 0;
  for (int round = 0; round < kRounds; ++round) {
    if (builders) {
      auto start = Clock::now();
      checksum += builderRound(*client, ctx);
      builder.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    if (directly) {
      auto start = Clock::now();
      checksum += directRound(page, tags);
      direct.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    if (fully) {
      auto start = Clock::now();
      checksum += directFullRound(page, tags);
      directFull.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
  }
  sqlite3_finalize(page);
  sqlite3_finalize(tags);
  sqlite3_close(db);
  (void)client->Close();

  if (only != nullptr) {
    std::printf("%s only: %.1f us (checksum %zu)\n", only,
                medianMicros(!builder.empty()  ? builder
                             : !direct.empty() ? direct
                                               : directFull),
                checksum);
    std::filesystem::remove_all(dir);
    return 0;
  }
  double b = medianMicros(builder), d = medianMicros(direct), f = medianMicros(directFull);
  std::printf("newest page of 10 with tags, %d illustrations x 4 tags, median of %d rounds\n",
              kIllusts, kRounds);
  std::printf(
      "  builders: %.1f us\n  direct C API (the columns a reply shows): %.1f us, ratio %.2f\n"
      "  direct C API (every selected column, times parsed, a record per row): %.1f us, ratio "
      "%.2f\n  (checksum %zu)\n",
      b, d, b / d, f, b / f, checksum);
  std::filesystem::remove_all(dir);
  return 0;
}
