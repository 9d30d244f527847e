#pragma once

// The database driver the store runs statements on: a pool of SQLite connections, or one
// transaction holding a connection. sqlite3.h stays inside sqlite_driver.cpp.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/context.hpp"
#include "store/error.hpp"
#include "store/sql.hpp"

namespace vistrelle::store {

enum class ColumnType { Integer, Float, Text, Blob, Null };

// One result row while it is current; valid only inside the row callback. Its columns are read
// from the running statement, or from values already read (a query's rows that interceptors
// answered), which have no declared types.
class Row {
 public:
  explicit Row(void* stmt) : stmt_(stmt) {}
  Row(std::span<const std::string> names, std::span<const sql::Value> values)
      : names_(names), values_(values) {}
  int Count() const;
  std::string_view Name(int i) const;
  ColumnType Type(int i) const;
  int64_t Int(int i) const;
  double Double(int i) const;
  std::string_view Text(int i) const;
  // The column's declared type in its table ("datetime"...), empty for expressions.
  std::string_view DeclType(int i) const;
  sql::Value Value(int i) const;

 private:
  void* stmt_ = nullptr;
  std::span<const std::string> names_;
  std::span<const sql::Value> values_;
  // Numbers of `values_` read as text, kept while the row is current.
  mutable std::vector<std::string> numberTexts_;
};

using RowFn = std::function<Result<void>(const Row&)>;

struct TxOptions {
  bool readOnly = false;  // BEGIN DEFERRED instead of BEGIN IMMEDIATE
  // A read over much of the database (an export): it runs on a connection of its own that reads
  // through its small page cache instead of mapping the file, closed when the transaction ends,
  // so the pages it passes over do not stay in the process's memory.
  bool scan = false;
};

class Driver : public std::enable_shared_from_this<Driver> {
 public:
  virtual ~Driver();

  // Runs a statement; the number of rows it changed.
  virtual Result<int64_t> Exec(const app::Context& ctx, std::string_view sql,
                               std::span<const sql::Value> args) = 0;
  // Runs an INSERT of one row; the new row's id. A statement without RETURNING needs no statement
  // journal inside a transaction, where one with it writes one for every row it inserts.
  virtual Result<int64_t> Insert(const app::Context& ctx, std::string_view sql,
                                 std::span<const sql::Value> args) = 0;
  // Runs a query, calling `onRow` for each row; an error from it stops the query.
  virtual Result<void> Query(const app::Context& ctx, std::string_view sql,
                             std::span<const sql::Value> args, const RowFn& onRow) = 0;
  // Begins a transaction on one connection.
  virtual Result<std::shared_ptr<Driver>> BeginTx(const app::Context& ctx, TxOptions options) = 0;
  virtual bool InTx() const { return false; }
  virtual Result<void> Commit();
  virtual Result<void> Rollback();
  virtual Result<void> Close() = 0;
  // Runs `fn` with a driver bound to one connection for its whole duration (connection-wide
  // pragmas such as foreign_keys must be switched on the connection that runs the statements).
  virtual Result<void> WithConnection(const app::Context& ctx,
                                      const std::function<Result<void>(Driver&)>& fn) = 0;
  // Whether the driver passes its statements to a debug log already.
  virtual bool LogsStatements() const { return false; }
  // The non-transactional driver under this one.
  virtual std::shared_ptr<Driver> Base() { return shared_from_this(); }
  // A number that changes with every committed write to the database, when the driver can tell
  // (the commits of the pool's connections, which are the program's only writers): a value read
  // from the database stays exact while it stays the same.
  // None inside a transaction, whose own writes are not counted until it commits.
  virtual std::optional<uint64_t> Commits() const { return std::nullopt; }
};

// A pool of connections to the SQLite database named by `dataSource` (a path or a "file:" URI).
// Opening connects to nothing.
std::shared_ptr<Driver> OpenSQLite(std::string dataSource);

// A driver passing every statement and its arguments to `log` before running it on `base`.
std::shared_ptr<Driver> LoggingDriver(std::shared_ptr<Driver> base,
                                      std::function<void(std::string_view)> log);

}  // namespace vistrelle::store
