#pragma once

// What the benchmarks share for running SQL straight against SQLite, beside the store.

#include <errno.h>
#include <sqlite3.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace vistrelle::bench {

// Ends a benchmark that cannot go on, naming the program.
[[noreturn]] inline void die(const std::string& message) {
  std::cerr << program_invocation_short_name << ": " << message << "\n";
  std::exit(1);
}

// A statement prepared once and kept for the whole run.
class Statement {
 public:
  Statement(sqlite3* db, const std::string& sql) {
    if (sqlite3_prepare_v3(db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr) !=
        SQLITE_OK) {
      die(fmt::format("{}: {}", sql, sqlite3_errmsg(db)));
    }
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& Bind(const std::vector<std::string>& args) {
    sqlite3_reset(stmt_);
    for (size_t i = 0; i < args.size(); ++i) {
      sqlite3_bind_text(stmt_, static_cast<int>(i + 1), args[i].c_str(), -1, SQLITE_TRANSIENT);
    }
    return *this;
  }
  // Steps through every row reading each column as text, as a reply would; the bytes read.
  int64_t Drain() {
    int64_t bytes = 0;
    while (sqlite3_step(stmt_) == SQLITE_ROW) {
      for (int c = 0; c < sqlite3_column_count(stmt_); ++c) {
        sqlite3_column_text(stmt_, c);
        bytes += sqlite3_column_bytes(stmt_, c);
      }
    }
    return bytes;
  }
  sqlite3_stmt* get() { return stmt_; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace vistrelle::bench
