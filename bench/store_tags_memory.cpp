// Peak memory of loading all 20,000 tags with their aliases, children and parent through the
// builders (the tag listing's query). Prints the growth of the peak resident set.

#include <sqlite3.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "store/client.hpp"

using namespace vistrelle;

namespace {

// On Linux ru_maxrss is the high-water mark of the whole process in KiB. It never falls, so two
// readings show only growth beyond the earlier peak.
long peakKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// A failed statement ends the process with status 1, so later steps can rely on the earlier ones
// having worked.
void exec(sqlite3* db, const std::string& sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::fprintf(stderr, "%s: %s\n", sql.c_str(), err);
    std::exit(1);
  }
}

}  // namespace

int main() {
  constexpr int kTags = 20000;
  auto dir = std::filesystem::temp_directory_path() / "vistrelle-bench-store-tags";
  // Clears what an interrupted run left behind, since the inserts below use fixed ids from 1.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  auto file = dir / "database.sqlite";
  auto client = std::move(*store::Open("sqlite3", "file:" + file.string() + "?_fk=1"));
  const auto& ctx = app::Context::Background();
  // Must precede the raw inserts, which need the tables to exist.
  if (auto r = client->Migrate(ctx); !r) return 1;
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  // One transaction spares a commit per row. Parents come from i % 100 + 1: tag 101 gets parent 2,
  // tag 200 gets parent 1, so tags 1 to 100 have 199 children each.
  exec(db, "BEGIN");
  // Every tag but the first hundred has a parent; every tag has two aliases.
  exec(db, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
               std::to_string(kTags) +
               ") INSERT INTO tags (id, tag_id, created_at, tag_type, official_name, "
               "tag_children) SELECT i, printf('tag%08d', i), '2024-05-01 12:00:00 +0900 JST', "
               "'character', 'official name ' || i, CASE WHEN i > 100 THEN i % 100 + 1 END FROM n");
  // Runs after the tags insert because it selects their ids, giving 40,000 aliases.
  exec(db,
       "INSERT INTO tag_alias (alias, tag_aliases) SELECT 'alias a ' || id, id FROM tags "
       "UNION ALL SELECT 'alias b ' || id, id FROM tags");
  exec(db, "COMMIT");
  sqlite3_close(db);

  // Read after seeding, so the peak already includes migration and inserts.
  long before = peakKiB();
  auto start = std::chrono::steady_clock::now();
  auto tags = client->Tag.Query()
                  .Order(store::Desc("created_at"))
                  .WithAliases()
                  .WithChildren()
                  .WithParent()
                  .AllX(ctx);
  double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  long after = peakKiB();
  std::printf(
      "all %zu tags with aliases, children and parent: %.0f ms, peak RSS %ld KiB -> %ld "
      "KiB (+%ld KiB)\n",
      tags.size(), ms, before, after, after - before);
  (void)client->Close();
  std::filesystem::remove_all(dir);
  return 0;
}
