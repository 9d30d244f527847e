/*
 * Wraps SQLite's handles in owning pointers and turns its result codes into error text. A
 * connection from OpenSqliteFile is passed raw to the other functions; a statement from
 * SqlitePrepare is stepped by the caller and read through SqliteText. SqliteCheck combines these
 * last two.
 */
#include "archive/sqlite_file.hpp"

namespace vistrelle::archive {

SqliteDb OpenSqliteFile(const std::string& path, bool create, std::string& error) {
  sqlite3* raw = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
  int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  // Owned before the result is checked: SQLite usually gives a handle even when opening fails, and
  // it must be closed too.
  SqliteDb db(raw);
  if (rc != SQLITE_OK) {
    error = raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
    return nullptr;
  }
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, 60'000);
  if (!SqliteExec(raw, "PRAGMA foreign_keys = on", error)) return nullptr;
  return db;
}

bool SqliteExec(sqlite3* db, std::string_view sql, std::string& error) {
  char* message = nullptr;
  // The copy supplies the terminating zero that a view does not promise.
  int rc = sqlite3_exec(db, std::string(sql).c_str(), nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return true;
  error = message != nullptr ? message : sqlite3_errstr(rc);
  sqlite3_free(message);
  return false;
}

SqliteStmt SqlitePrepare(sqlite3* db, std::string_view sql, std::string& error) {
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
  SqliteStmt stmt(raw);
  if (rc != SQLITE_OK) {
    error = sqlite3_errmsg(db);
    return nullptr;
  }
  return stmt;
}

std::string_view SqliteText(sqlite3_stmt* s, int i) {
  // Text before length: this call may convert the value to UTF-8, changing its byte count. The
  // view lasts until the statement steps or is finalized.
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
  if (p == nullptr) return {};
  return {p, static_cast<size_t>(sqlite3_column_bytes(s, i))};
}

std::string SqliteCheck(sqlite3* db) {
  std::string error;
  auto integrity = SqlitePrepare(db, "PRAGMA integrity_check", error);
  if (!integrity) return error;
  if (sqlite3_step(integrity.get()) != SQLITE_ROW) return sqlite3_errmsg(db);
  std::string verdict(SqliteText(integrity.get(), 0));
  if (verdict != "ok") return verdict;
  auto keys = SqlitePrepare(db, "PRAGMA foreign_key_check", error);
  if (!keys) return error;
  int rc = sqlite3_step(keys.get());
  if (rc == SQLITE_ROW) {
    return "foreign key of table " + std::string(SqliteText(keys.get(), 0)) + " dangles";
  }
  if (rc != SQLITE_DONE) return sqlite3_errmsg(db);
  return "ok";
}

}  // namespace vistrelle::archive
