#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <list>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "store/driver.hpp"

namespace vistrelle::store {

namespace {

sqlite3_stmt* S(void* p) {
  return static_cast<sqlite3_stmt*>(p);
}

Error DatabaseError(sqlite3* db, int rc) {
  const char* message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  int code = db != nullptr ? sqlite3_extended_errcode(db) : rc;
  return Error(ErrorKind::Database, message).WithSqliteCode(code);
}

struct StmtDeleter {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using StmtPtr = std::unique_ptr<sqlite3_stmt, StmtDeleter>;

struct DbDeleter {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using DbPtr = std::unique_ptr<sqlite3, DbDeleter>;

// The data source as SQLite should see it: the "cache=shared" parameter is dropped (every
// connection keeps its own cache; writers wait through the busy handler instead of on shared-cache
// table locks), and so are the parameters of the first platform's driver (those starting with
// "_"), which SQLite would ignore anyway.
std::string SqliteFileName(const std::string& dataSource) {
  if (!dataSource.starts_with("file:")) return dataSource;
  auto q = dataSource.find('?');
  if (q == std::string::npos) return dataSource;
  std::string out = dataSource.substr(0, q);
  std::string_view params = std::string_view(dataSource).substr(q + 1);
  char sep = '?';
  while (!params.empty()) {
    auto amp = params.find('&');
    std::string_view p = params.substr(0, amp);
    params = amp == std::string_view::npos ? std::string_view{} : params.substr(amp + 1);
    if (p.empty() || p.starts_with('_') || p == "cache=shared") continue;
    out += sep;
    out += p;
    sep = '&';
  }
  return out;
}

// The committed writes of every connection of one pool.
struct CommitCounter {
  std::atomic<uint64_t> commits{0};
  // Commits are seen through the write-ahead log: a database that is not in WAL mode (an
  // in-memory one) cannot be followed.
  std::atomic<bool> followed{true};

  // The commits of the pool's connections: the program writes the database through this pool
  // alone.
  std::optional<uint64_t> Generation() const {
    if (!followed) return std::nullopt;
    return commits.load();
  }
};

// One connection with its prepared-statement cache. Used by one operation at a time.
class Conn {
 public:
  // `mapped`: reads come straight from the mapped file (see below); otherwise through the page
  // cache alone.
  static Result<std::unique_ptr<Conn>> Open(const std::string& fileName,
                                            std::shared_ptr<CommitCounter> counter,
                                            bool mapped = true) {
    sqlite3* raw = nullptr;
    // No mutex per connection: a connection serves one operation at a time (the pool hands it to
    // one caller, a transaction's driver locks around it), and SQLite's own lock would otherwise
    // be taken and released around every column read (6 % of the time of a 20,000-tag read).
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX |
                SQLITE_OPEN_PRIVATECACHE;
    int rc = sqlite3_open_v2(fileName.c_str(), &raw, flags, nullptr);
    DbPtr db(raw);
    if (rc != SQLITE_OK) return std::unexpected(DatabaseError(raw, rc));
    sqlite3_extended_result_codes(raw, 1);
    auto conn = std::unique_ptr<Conn>(new Conn(std::move(db), std::move(counter)));
    sqlite3_busy_handler(raw, &Conn::onBusy, conn.get());
    sqlite3_progress_handler(raw, 1000, &Conn::onProgress, conn.get());
    // Foreign keys are off by default in SQLite and the schema relies on their actions.
    if (auto r = conn->Exec(app::Context::Background(), "PRAGMA foreign_keys = on;", {}); !r) {
      return std::unexpected(Error::Wrap("failed to enable enable foreign keys", r.error()));
    }
    // Readers never wait for the writer, and the writer waits for nobody but other writers.
    std::string mode;
    if (auto r = conn->Query(app::Context::Background(), "PRAGMA journal_mode = WAL", {},
                             [&](const Row& row) -> Result<void> {
                               mode = row.Text(0);
                               return {};
                             });
        !r) {
      return std::unexpected(r.error());
    }
    if (mode != "wal") conn->counter_->followed = false;
    // Reads straight from the mapped file instead of copying each page through a 2 MB page
    // cache: over a million illustrations, counting every row drops from about 140 ms to under
    // 1 ms and walking 900,000 index entries from 620 ms to 125 ms.
    if (auto r = conn->Query(app::Context::Background(),
                             mapped ? "PRAGMA mmap_size = 1073741824" : "PRAGMA mmap_size = 0", {},
                             [](const Row&) -> Result<void> { return {}; });
        !r) {
      return std::unexpected(r.error());
    }
    sqlite3_wal_hook(raw, &Conn::onCommit, conn.get());
    return conn;
  }

  Result<int64_t> Exec(const app::Context& ctx, std::string_view sql,
                       std::span<const sql::Value> args) {
    auto r = Query(ctx, sql, args, nullptr);
    if (!r) return std::unexpected(r.error());
    return sqlite3_changes64(db_.get());
  }

  Result<int64_t> Insert(const app::Context& ctx, std::string_view sql,
                         std::span<const sql::Value> args) {
    auto r = Query(ctx, sql, args, nullptr);
    if (!r) return std::unexpected(r.error());
    return sqlite3_last_insert_rowid(db_.get());
  }

  Result<void> Query(const app::Context& ctx, std::string_view sql,
                     std::span<const sql::Value> args, const RowFn& onRow) {
    // A row callback may run a nested statement on this connection: when it ends, the outer
    // statement's context (and so its cancellation) is back in force.
    struct Restore {
      Conn* c;
      const app::Context* outer;
      ~Restore() { c->ctx_ = outer; }
    } restore{this, std::exchange(ctx_, &ctx)};
    if (ctx.Cancelled()) return std::unexpected(Error::Plain("context canceled"));
    auto stmt = prepare(sql);
    if (!stmt) return std::unexpected(stmt.error());
    sqlite3_stmt* s = stmt->mapped().get();
    for (size_t i = 0; i < args.size(); ++i) {
      int rc = std::visit(
          [&](const auto& v) -> int {
            using T = std::decay_t<decltype(v)>;
            int at = static_cast<int>(i + 1);
            if constexpr (std::is_same_v<T, std::monostate>) {
              return sqlite3_bind_null(s, at);
            } else if constexpr (std::is_same_v<T, int64_t>) {
              return sqlite3_bind_int64(s, at, v);
            } else if constexpr (std::is_same_v<T, double>) {
              return sqlite3_bind_double(s, at, v);
            } else {
              return sqlite3_bind_text64(s, at, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
            }
          },
          args[i]);
      if (rc != SQLITE_OK) return finish(std::move(*stmt), DatabaseError(db_.get(), rc));
    }
    while (true) {
      int rc = sqlite3_step(s);
      if (rc == SQLITE_DONE) break;
      if (rc == SQLITE_ROW) {
        if (onRow) {
          if (auto r = onRow(Row(s)); !r) return finish(std::move(*stmt), r.error());
        }
        continue;
      }
      Error err = DatabaseError(db_.get(), rc);
      if ((rc & 0xff) == SQLITE_INTERRUPT && ctx.Cancelled()) {
        err = Error::Wrap("context canceled", std::move(err));
      }
      return finish(std::move(*stmt), std::move(err));
    }
    return finish(std::move(*stmt), std::nullopt);
  }

 private:
  Conn(DbPtr db, std::shared_ptr<CommitCounter> counter)
      : counter_(std::move(counter)), db_(std::move(db)) {}

  // Called after each commit, once the write lock is released. Installing it replaces SQLite's
  // automatic checkpoint, so this does the same: a passive checkpoint once the log holds 1000
  // pages.
  static int onCommit(void* self, sqlite3* db, const char* name, int pages) {
    static_cast<Conn*>(self)->counter_->commits.fetch_add(1);
    if (pages >= 1000)
      sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    return SQLITE_OK;
  }

  // Statements the program runs often are prepared once per connection and reused.
  static constexpr size_t kCacheSize = 64;

  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  using Cache = std::unordered_map<std::string, StmtPtr, TextHash, std::equal_to<>>;
  // A statement out of the cache while it runs (a row callback may run the same text again), with
  // its text, so that putting it back copies nothing.
  using Checkout = Cache::node_type;

  Result<Checkout> prepare(std::string_view sql) {
    if (auto it = cache_.find(sql); it != cache_.end()) return cache_.extract(it);
    sqlite3_stmt* raw = nullptr;
    int rc = sqlite3_prepare_v3(db_.get(), sql.data(), static_cast<int>(sql.size()),
                                SQLITE_PREPARE_PERSISTENT, &raw, nullptr);
    StmtPtr s(raw);
    if (rc != SQLITE_OK) return std::unexpected(DatabaseError(db_.get(), rc));
    if (s == nullptr) return std::unexpected(Error::Plain("store: empty statement"));
    Cache made;
    made.emplace(std::string(sql), std::move(s));
    return made.extract(made.begin());
  }

  Result<void> finish(Checkout stmt, std::optional<Error> err) {
    sqlite3_reset(stmt.mapped().get());
    sqlite3_clear_bindings(stmt.mapped().get());
    if (cache_.size() < kCacheSize) cache_.insert(std::move(stmt));
    if (err) return std::unexpected(std::move(*err));
    return {};
  }

  // Another connection holds the write lock: wait for it, unless the work was cancelled.
  static int onBusy(void* self, int attempt) {
    auto* c = static_cast<Conn*>(self);
    if (c->ctx_ != nullptr && c->ctx_->Cancelled()) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(attempt < 10 ? 1 : 5));
    return 1;
  }

  // Non-zero interrupts the running statement.
  static int onProgress(void* self) {
    auto* c = static_cast<Conn*>(self);
    return c->ctx_ != nullptr && c->ctx_->Cancelled() ? 1 : 0;
  }

  std::shared_ptr<CommitCounter> counter_;
  Cache cache_;
  DbPtr db_;  // declared last: the cached statements are finalised before the connection closes
  const app::Context* ctx_ = nullptr;
};

class Pool;

// A driver on one connection: a transaction, or a borrowed connection.
class ConnDriver : public Driver {
 public:
  // `tx`: the connection runs a transaction and goes back to the pool when it ends (or is closed
  // then, unless `pooled`); otherwise it is borrowed for a while and goes back when the driver is
  // destroyed.
  ConnDriver(std::shared_ptr<Pool> pool, std::unique_ptr<Conn> conn, bool tx, bool pooled = true)
      : pool_(std::move(pool)), conn_(std::move(conn)), tx_(tx), borrowed_(!tx), pooled_(pooled) {}
  ~ConnDriver() override;

  Result<int64_t> Exec(const app::Context& ctx, std::string_view sql,
                       std::span<const sql::Value> args) override {
    return onConnection([&](Conn& c) { return c.Exec(ctx, sql, args); });
  }
  Result<int64_t> Insert(const app::Context& ctx, std::string_view sql,
                         std::span<const sql::Value> args) override {
    return onConnection([&](Conn& c) { return c.Insert(ctx, sql, args); });
  }
  Result<void> Query(const app::Context& ctx, std::string_view sql,
                     std::span<const sql::Value> args, const RowFn& onRow) override {
    return onConnection([&](Conn& c) { return c.Query(ctx, sql, args, onRow); });
  }
  Result<std::shared_ptr<Driver>> BeginTx(const app::Context& ctx, TxOptions options) override;
  bool InTx() const override { return tx_; }
  Result<void> Commit() override { return end("COMMIT"); }
  Result<void> Rollback() override { return end("ROLLBACK"); }
  Result<void> Close() override { return {}; }
  Result<void> WithConnection(const app::Context&,
                              const std::function<Result<void>(Driver&)>& fn) override {
    return fn(*this);
  }
  // The pool the connection came from, for records that outlive their transaction.
  std::shared_ptr<Driver> Base() override;
  std::optional<uint64_t> Commits() const override;

 private:
  // Runs `f` on the connection, or refuses once the transaction has ended.
  template <class F>
  auto onConnection(F&& f) -> decltype(f(std::declval<Conn&>())) {
    std::lock_guard lock(mutex_);
    if (!conn_) {
      return std::unexpected(
          Error::Plain("sql: transaction has already been committed or rolled back"));
    }
    return f(*conn_);
  }
  Result<void> end(std::string_view statement);
  void release();

  // Recursive: a row callback may run another statement of the same transaction.
  std::recursive_mutex mutex_;
  std::shared_ptr<Pool> pool_;
  std::unique_ptr<Conn> conn_;
  bool tx_;
  bool borrowed_;
  bool pooled_;
};

class Pool : public Driver {
 public:
  explicit Pool(std::string fileName) : fileName_(std::move(fileName)) {}

  Result<std::unique_ptr<Conn>> Acquire() {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return std::unexpected(Error::Plain("sql: database is closed"));
      if (!idle_.empty()) {
        auto c = std::move(idle_.back());
        idle_.pop_back();
        return c;
      }
    }
    return Conn::Open(fileName_, counter_);
  }

  void Release(std::unique_ptr<Conn> c) {
    std::lock_guard lock(mutex_);
    if (!closed_ && idle_.size() < kMaxIdle) idle_.push_back(std::move(c));
  }

  // Runs `f` on an idle connection (a new one when none is idle), which goes back afterwards.
  template <class F>
  auto onConnection(F&& f) -> decltype(f(std::declval<Conn&>())) {
    auto c = Acquire();
    if (!c) return std::unexpected(c.error());
    auto r = f(**c);
    Release(std::move(*c));
    return r;
  }
  Result<int64_t> Exec(const app::Context& ctx, std::string_view sql,
                       std::span<const sql::Value> args) override {
    return onConnection([&](Conn& c) { return c.Exec(ctx, sql, args); });
  }
  Result<int64_t> Insert(const app::Context& ctx, std::string_view sql,
                         std::span<const sql::Value> args) override {
    return onConnection([&](Conn& c) { return c.Insert(ctx, sql, args); });
  }
  Result<void> Query(const app::Context& ctx, std::string_view sql,
                     std::span<const sql::Value> args, const RowFn& onRow) override {
    return onConnection([&](Conn& c) { return c.Query(ctx, sql, args, onRow); });
  }
  Result<std::shared_ptr<Driver>> BeginTx(const app::Context& ctx, TxOptions options) override {
    auto c = options.scan ? openUnpooled() : Acquire();
    if (!c) return std::unexpected(Error::Wrap("store: starting a transaction", c.error()));
    // IMMEDIATE takes the write lock at once, so two writers never both read and then deadlock
    // on the upgrade; the busy handler makes the second wait.
    auto r = (*c)->Exec(ctx, options.readOnly ? "BEGIN DEFERRED" : "BEGIN IMMEDIATE", {});
    if (!r) {
      if (!options.scan) Release(std::move(*c));
      return std::unexpected(Error::Wrap("store: starting a transaction", r.error()));
    }
    return std::make_shared<ConnDriver>(std::static_pointer_cast<Pool>(shared_from_this()),
                                        std::move(*c), true, !options.scan);
  }
  std::optional<uint64_t> Commits() const override { return counter_->Generation(); }
  Result<void> Close() override {
    std::lock_guard lock(mutex_);
    closed_ = true;
    idle_.clear();
    return {};
  }
  Result<void> WithConnection(const app::Context&,
                              const std::function<Result<void>(Driver&)>& fn) override {
    auto c = Acquire();
    if (!c) return std::unexpected(c.error());
    auto d = std::make_shared<ConnDriver>(std::static_pointer_cast<Pool>(shared_from_this()),
                                          std::move(*c), false);
    return fn(*d);
  }

 private:
  // A connection for a scan, which never joins the idle ones.
  Result<std::unique_ptr<Conn>> openUnpooled() {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return std::unexpected(Error::Plain("sql: database is closed"));
    }
    return Conn::Open(fileName_, counter_, false);
  }

  // Every request past the idle ones opens and closes a connection of its own, with a cold page
  // cache and no prepared statements: at 32 requests at once and 4 kept, reads ran at a quarter
  // of their speed. An idle connection costs at most its 2 MB page cache and its statements.
  static constexpr size_t kMaxIdle = 32;
  std::string fileName_;
  std::shared_ptr<CommitCounter> counter_ = std::make_shared<CommitCounter>();
  std::mutex mutex_;
  std::vector<std::unique_ptr<Conn>> idle_;
  bool closed_ = false;
};

ConnDriver::~ConnDriver() {
  if (conn_ && tx_) {
    (void)conn_->Exec(app::Context::Background(), "ROLLBACK", {});
  }
  release();
}

std::shared_ptr<Driver> ConnDriver::Base() {
  return pool_;
}

std::optional<uint64_t> ConnDriver::Commits() const {
  if (tx_) return std::nullopt;
  return pool_->Commits();
}

void ConnDriver::release() {
  if (conn_ && pooled_) pool_->Release(std::move(conn_));
  conn_.reset();
}

// A borrowed connection is the caller's as it is: `scan` does not change it.
Result<std::shared_ptr<Driver>> ConnDriver::BeginTx(const app::Context& ctx, TxOptions options) {
  if (tx_) return shared_from_this();
  std::lock_guard lock(mutex_);
  if (!conn_) return std::unexpected(Error::Plain("sql: connection is closed"));
  auto r = conn_->Exec(ctx, options.readOnly ? "BEGIN DEFERRED" : "BEGIN IMMEDIATE", {});
  if (!r) return std::unexpected(Error::Wrap("store: starting a transaction", r.error()));
  tx_ = true;
  return shared_from_this();
}

Result<void> ConnDriver::end(std::string_view statement) {
  std::lock_guard lock(mutex_);
  if (!conn_ || !tx_) {
    return std::unexpected(
        Error::Plain("sql: transaction has already been committed or rolled back"));
  }
  auto r = conn_->Exec(app::Context::Background(), statement, {});
  if (!r && statement == "COMMIT") {
    // A failed commit leaves the transaction open: roll it back before the connection is reused.
    (void)conn_->Exec(app::Context::Background(), "ROLLBACK", {});
  }
  tx_ = false;
  if (!borrowed_) release();
  if (!r) return std::unexpected(r.error());
  return {};
}

class Logging : public Driver {
 public:
  Logging(std::shared_ptr<Driver> base, std::function<void(std::string_view)> log)
      : base_(std::move(base)), log_(std::move(log)) {}

  Result<int64_t> Exec(const app::Context& ctx, std::string_view sql,
                       std::span<const sql::Value> args) override {
    log("Exec", sql, args);
    return base_->Exec(ctx, sql, args);
  }
  Result<int64_t> Insert(const app::Context& ctx, std::string_view sql,
                         std::span<const sql::Value> args) override {
    log("Exec", sql, args);
    return base_->Insert(ctx, sql, args);
  }
  Result<void> Query(const app::Context& ctx, std::string_view sql,
                     std::span<const sql::Value> args, const RowFn& onRow) override {
    log("Query", sql, args);
    return base_->Query(ctx, sql, args, onRow);
  }
  Result<std::shared_ptr<Driver>> BeginTx(const app::Context& ctx, TxOptions options) override {
    if (base_->InTx()) return shared_from_this();
    auto tx = base_->BeginTx(ctx, options);
    if (!tx) return tx;
    log_(fmt::format("driver.Tx(): started"));
    return std::static_pointer_cast<Driver>(std::make_shared<Logging>(std::move(*tx), log_));
  }
  bool InTx() const override { return base_->InTx(); }
  bool LogsStatements() const override { return true; }
  Result<void> Commit() override { return base_->Commit(); }
  Result<void> Rollback() override { return base_->Rollback(); }
  Result<void> Close() override { return base_->Close(); }
  Result<void> WithConnection(const app::Context& ctx,
                              const std::function<Result<void>(Driver&)>& fn) override {
    return base_->WithConnection(ctx, fn);
  }
  std::shared_ptr<Driver> Base() override { return base_->Base(); }
  std::optional<uint64_t> Commits() const override { return base_->Commits(); }

 private:
  void log(std::string_view what, std::string_view sql, std::span<const sql::Value> args) {
    std::string text = fmt::format("driver.{}: query={} args=[", what, sql);
    for (size_t i = 0; i < args.size(); ++i) {
      if (i > 0) text += ' ';
      std::visit(
          [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
              text += "<nil>";
            } else {
              text += fmt::format("{}", v);
            }
          },
          args[i]);
    }
    log_(text + "]");
  }

  std::shared_ptr<Driver> base_;
  std::function<void(std::string_view)> log_;
};

}  // namespace

// A row of values already read answers as the statement would have: numbers read as text are
// their decimal form, text read as a number its leading number, NULL zero or empty.
int Row::Count() const {
  if (stmt_ == nullptr) return static_cast<int>(values_.size());
  return sqlite3_column_count(S(stmt_));
}
std::string_view Row::Name(int i) const {
  if (stmt_ == nullptr) return names_[i];
  return sqlite3_column_name(S(stmt_), i);
}
ColumnType Row::Type(int i) const {
  if (stmt_ == nullptr) {
    return std::visit(
        [](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, int64_t>) return ColumnType::Integer;
          if constexpr (std::is_same_v<T, double>) return ColumnType::Float;
          if constexpr (std::is_same_v<T, std::string>) return ColumnType::Text;
          return ColumnType::Null;
        },
        values_[i]);
  }
  switch (sqlite3_column_type(S(stmt_), i)) {
    case SQLITE_INTEGER:
      return ColumnType::Integer;
    case SQLITE_FLOAT:
      return ColumnType::Float;
    case SQLITE_TEXT:
      return ColumnType::Text;
    case SQLITE_BLOB:
      return ColumnType::Blob;
    default:
      return ColumnType::Null;
  }
}
int64_t Row::Int(int i) const {
  if (stmt_ == nullptr) {
    const sql::Value& v = values_[i];
    if (const auto* n = std::get_if<int64_t>(&v)) return *n;
    if (const auto* d = std::get_if<double>(&v)) return static_cast<int64_t>(*d);
    if (const auto* s = std::get_if<std::string>(&v)) return std::strtoll(s->c_str(), nullptr, 10);
    return 0;
  }
  return sqlite3_column_int64(S(stmt_), i);
}
double Row::Double(int i) const {
  if (stmt_ == nullptr) {
    const sql::Value& v = values_[i];
    if (const auto* d = std::get_if<double>(&v)) return *d;
    if (const auto* n = std::get_if<int64_t>(&v)) return static_cast<double>(*n);
    if (const auto* s = std::get_if<std::string>(&v)) return std::strtod(s->c_str(), nullptr);
    return 0;
  }
  return sqlite3_column_double(S(stmt_), i);
}
std::string_view Row::Text(int i) const {
  if (stmt_ == nullptr) {
    const sql::Value& v = values_[i];
    if (const auto* s = std::get_if<std::string>(&v)) return *s;
    if (std::holds_alternative<std::monostate>(v)) return {};
    numberTexts_.resize(values_.size());
    numberTexts_[i] = std::holds_alternative<int64_t>(v) ? fmt::format("{}", std::get<int64_t>(v))
                                                         : fmt::format("{}", std::get<double>(v));
    return numberTexts_[i];
  }
  // Through the column's value: one checked call into the statement instead of two
  // (sqlite3_column_text, then sqlite3_column_bytes), for every text read of every row.
  sqlite3_value* v = sqlite3_column_value(S(stmt_), i);
  const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
  if (p == nullptr) return {};
  return {p, static_cast<size_t>(sqlite3_value_bytes(v))};
}
std::string_view Row::DeclType(int i) const {
  if (stmt_ == nullptr) return "";
  const char* t = sqlite3_column_decltype(S(stmt_), i);
  return t != nullptr ? t : "";
}
sql::Value Row::Value(int i) const {
  if (stmt_ == nullptr) return values_[i];
  switch (Type(i)) {
    case ColumnType::Integer:
      return Int(i);
    case ColumnType::Float:
      return Double(i);
    case ColumnType::Text:
    case ColumnType::Blob:
      return std::string(Text(i));
    case ColumnType::Null:
      break;
  }
  return std::monostate{};
}

Driver::~Driver() = default;
Result<void> Driver::Commit() {
  return std::unexpected(Error::Plain("store: not a transaction"));
}
Result<void> Driver::Rollback() {
  return std::unexpected(Error::Plain("store: not a transaction"));
}

std::shared_ptr<Driver> OpenSQLite(std::string dataSource) {
  return std::make_shared<Pool>(SqliteFileName(dataSource));
}

std::shared_ptr<Driver> LoggingDriver(std::shared_ptr<Driver> base,
                                      std::function<void(std::string_view)> log) {
  return std::make_shared<Logging>(std::move(base), std::move(log));
}

}  // namespace vistrelle::store
