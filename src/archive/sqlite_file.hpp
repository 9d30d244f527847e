#pragma once

// Direct access to an SQLite database file, for the work that has to see the file itself rather
// than the store's records: copying it while the program runs, checking a copy, reading a file
// aside before the store opens it. Only the utils' own sources include this header.

#include <sqlite3.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace vistrelle::archive {

struct SqliteCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using SqliteDb = std::unique_ptr<sqlite3, SqliteCloser>;

struct SqliteFinalizer {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using SqliteStmt = std::unique_ptr<sqlite3_stmt, SqliteFinalizer>;

// Opens an existing database file (or creates it when `create`), with foreign keys enforced and a
// wait of up to a minute for another connection's write lock. Empty on failure, `error` says why.
SqliteDb OpenSqliteFile(const std::string& path, bool create, std::string& error);

// Runs one or more statements without results. False with `error` set on failure.
bool SqliteExec(sqlite3* db, std::string_view sql, std::string& error);

// Prepares one statement; empty on failure with `error` set.
SqliteStmt SqlitePrepare(sqlite3* db, std::string_view sql, std::string& error);

// The text of column `i` of the current row.
std::string_view SqliteText(sqlite3_stmt* s, int i);

// "ok" when the whole file passes SQLite's integrity check and no foreign key dangles; otherwise
// the first problem found.
std::string SqliteCheck(sqlite3* db);

}  // namespace vistrelle::archive
