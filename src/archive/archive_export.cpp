// Export of the archive: archive.json streamed row by row from one database snapshot, then the
// images.

#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "app/platform_files.hpp"
#include "archive/archive_transfer.hpp"
#include "archive/sqlite_file.hpp"
#include "json/json.hpp"
#include "store/time.hpp"
#include "utils/file_ops.hpp"

namespace fs = std::filesystem;

namespace vistrelle::archive {

namespace {

// Times are stored in the driver's form; the export carries RFC 3339.
std::optional<std::string> exportedTime(std::string_view stored) {
  auto parsed = store::ParseDriverTime(stored);
  if (!parsed) return std::nullopt;
  return store::FormatRFC3339(*parsed);
}

std::vector<std::string> column(sqlite3_stmt* stmt, int64_t key) {
  std::vector<std::string> values;
  sqlite3_reset(stmt);
  sqlite3_bind_int64(stmt, 1, key);
  while (sqlite3_step(stmt) == SQLITE_ROW) values.emplace_back(SqliteText(stmt, 0));
  return values;
}

// Writes one array of archive.json: `rows` gives the main rows, `record` turns the current row
// into the JSON of one record. Every record ends a line, so the file reads well as text too.
class JsonWriter {
 public:
  JsonWriter(ExportSink& sink, const app::Context& ctx) : sink_(sink), ctx_(ctx) {}

  bool Raw(std::string_view text) { return sink_.Json(text); }

  template <class Record>
  bool Array(std::string_view key, sqlite3_stmt* rows, std::string_view phase, int64_t total,
             const std::function<std::optional<Record>(sqlite3_stmt*)>& record, int64_t& count,
             std::string& error) {
    if (!Raw(fmt::format(",\n\"{}\": [", key))) return sinkFailed(error);
    count = 0;
    TransferProgress().Set(phase, 0, total);
    int rc;
    while ((rc = sqlite3_step(rows)) == SQLITE_ROW) {
      if (ctx_.Cancelled()) {
        error = "cancelled";
        return false;
      }
      auto value = record(rows);
      if (!value) {
        error = fmt::format("a row of {} cannot be exported", key);
        return false;
      }
      json::Writer w;
      json::Write(w, *value);
      if (!Raw(count == 0 ? "\n" : ",\n") || !Raw(w.Text())) return sinkFailed(error);
      if (++count % 256 == 0) TransferProgress().Set(phase, count, total);
    }
    TransferProgress().Set(phase, count, total);
    if (rc != SQLITE_DONE) {
      error = fmt::format("reading {} failed: {}", key, sqlite3_errstr(rc));
      return false;
    }
    return Raw("\n]") || sinkFailed(error);
  }

 private:
  static bool sinkFailed(std::string& error) {
    error = "writing archive.json failed";
    return false;
  }
  ExportSink& sink_;
  const app::Context& ctx_;
};

int64_t countRows(sqlite3* db, std::string_view table) {
  std::string error;
  auto stmt = SqlitePrepare(db, fmt::format("SELECT count(*) FROM {}", table), error);
  if (!stmt || sqlite3_step(stmt.get()) != SQLITE_ROW) return 0;
  return sqlite3_column_int64(stmt.get(), 0);
}

struct Statements {
  SqliteStmt tags, aliases, illusts, illustTags, books, bookIllusts, imageIDs;
  bool Prepare(sqlite3* db, std::string& error) {
    tags = SqlitePrepare(db,
                         "SELECT t.id, t.tag_id, t.created_at, t.tag_type, t.official_name, "
                         "p.tag_id FROM tags t LEFT JOIN tags p ON p.id = t.tag_children "
                         "ORDER BY t.id",
                         error);
    aliases =
        SqlitePrepare(db, "SELECT alias FROM tag_alias WHERE tag_aliases = ? ORDER BY id", error);
    illusts = SqlitePrepare(
        db, "SELECT id, illust_id, created_at, original_url, sha1_hash FROM illusts ORDER BY id",
        error);
    illustTags = SqlitePrepare(db,
                               "SELECT t.tag_id FROM illust_tags it JOIN tags t ON t.id = "
                               "it.tag_id WHERE it.illust_id = ? ORDER BY it.rowid",
                               error);
    books = SqlitePrepare(db, "SELECT id, book_id, book_name, created_at FROM books ORDER BY id",
                          error);
    bookIllusts = SqlitePrepare(db,
                                "SELECT i.illust_id FROM book_illusts bi JOIN illusts i ON i.id "
                                "= bi.illust_id WHERE bi.book_id = ? ORDER BY bi.rowid",
                                error);
    imageIDs = SqlitePrepare(db, "SELECT illust_id FROM illusts ORDER BY id", error);
    return tags && aliases && illusts && illustTags && books && bookIllusts && imageIDs;
  }
};

std::expected<ExportInfo, std::string> exportSnapshot(sqlite3* db, const fs::path& illustFolder,
                                                      ExportSink& sink, const app::Context& ctx) {
  std::string error;
  Statements q;
  if (!q.Prepare(db, error)) return std::unexpected("reading the database failed: " + error);
  ExportInfo info;
  JsonWriter out(sink, ctx);
  if (!sink.BeginJson() || !out.Raw(fmt::format("{{\"format\": \"{}\", \"version\": {}",
                                                kArchiveFormat, kArchiveVersion))) {
    return std::unexpected("writing archive.json failed");
  }
  bool ok = out.Array<ExportedTag>(
      "tags", q.tags.get(), "tags", countRows(db, "tags"),
      [&](sqlite3_stmt* row) -> std::optional<ExportedTag> {
        auto createdAt = exportedTime(SqliteText(row, 2));
        if (!createdAt) return std::nullopt;
        ExportedTag tag{std::string(SqliteText(row, 1)),
                        *createdAt,
                        std::string(SqliteText(row, 3)),
                        std::string(SqliteText(row, 4)),
                        column(q.aliases.get(), sqlite3_column_int64(row, 0)),
                        std::nullopt};
        if (sqlite3_column_type(row, 5) != SQLITE_NULL) tag.parent = SqliteText(row, 5);
        return tag;
      },
      info.tags, error);
  ok = ok &&
       out.Array<ExportedIllust>(
           "illusts", q.illusts.get(), "illusts", countRows(db, "illusts"),
           [&](sqlite3_stmt* row) -> std::optional<ExportedIllust> {
             auto createdAt = exportedTime(SqliteText(row, 2));
             if (!createdAt) return std::nullopt;
             return ExportedIllust{std::string(SqliteText(row, 1)), *createdAt,
                                   std::string(SqliteText(row, 3)), std::string(SqliteText(row, 4)),
                                   column(q.illustTags.get(), sqlite3_column_int64(row, 0))};
           },
           info.illusts, error);
  ok = ok && out.Array<ExportedBook>(
                 "books", q.books.get(), "books", countRows(db, "books"),
                 [&](sqlite3_stmt* row) -> std::optional<ExportedBook> {
                   auto createdAt = exportedTime(SqliteText(row, 3));
                   if (!createdAt) return std::nullopt;
                   return ExportedBook{std::string(SqliteText(row, 1)),
                                       std::string(SqliteText(row, 2)), *createdAt,
                                       column(q.bookIllusts.get(), sqlite3_column_int64(row, 0))};
                 },
                 info.books, error);
  if (!ok) return std::unexpected(error);
  if (!out.Raw("\n}\n") || !sink.EndJson()) return std::unexpected("writing archive.json failed");

  int64_t done = 0;
  TransferProgress().Set("images", 0, info.illusts);
  while (sqlite3_step(q.imageIDs.get()) == SQLITE_ROW) {
    if (ctx.Cancelled()) return std::unexpected("cancelled");
    const std::string id(SqliteText(q.imageIDs.get(), 0));
    if (!sink.Image(id, illustFolder / (id + ".webp"))) {
      return std::unexpected(fmt::format("image {}.webp cannot be exported", id));
    }
    // Each image a step: an image takes far longer than a record, and a small export would
    // otherwise show nothing until its end.
    TransferProgress().Set("images", ++done, info.illusts);
  }
  return info;
}

// An export into a folder: archive.json written under a temporary name, images copied.
class FolderSink : public ExportSink {
 public:
  explicit FolderSink(fs::path folder) : folder_(std::move(folder)) {}
  bool BeginJson() override {
    out_.open(folder_ / "archive.json.tmp", std::ios::binary | std::ios::trunc);
    return static_cast<bool>(out_);
  }
  bool Json(std::string_view piece) override {
    out_.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    return static_cast<bool>(out_);
  }
  bool EndJson() override {
    out_.close();
    std::error_code error;
    fs::rename(folder_ / "archive.json.tmp", folder_ / kArchiveJson, error);
    return !out_.fail() && !error;
  }
  // A copy, never a hard link: an export is handed to other programs, and one that changes a file
  // in place would change the archive's original (and every backup linked to it) too.
  bool Image(const std::string& illustID, const fs::path& file) override {
    return app::CloneOrCopyFile(file, folder_ / (illustID + ".webp")).has_value();
  }

 private:
  fs::path folder_;
  std::ofstream out_;
};

}  // namespace

std::expected<ExportInfo, std::string> ExportArchive(const app::DataLayout& data, ExportSink& sink,
                                                     const app::Context& ctx) {
  std::string error;
  SqliteDb db = OpenSqliteFile(data.database.string(), false, error);
  if (!db) return std::unexpected("cannot open the database: " + error);
  // Images stay until they are exported, and one read transaction pins one snapshot for all the
  // reads: the export is the archive as it was at one moment, whatever is written meanwhile.
  ImageRemovalPause pause;
  if (!SqliteExec(db.get(), "BEGIN; SELECT count(*) FROM sqlite_schema;", error)) {
    return std::unexpected("cannot read the database: " + error);
  }
  auto exported = exportSnapshot(db.get(), data.illusts, sink, ctx);
  (void)SqliteExec(db.get(), "COMMIT", error);
  return exported;
}

std::expected<ExportInfo, WorkError> ExportToFolder(const app::DataLayout& data,
                                                    Clock::time_point now,
                                                    const app::Context& ctx) {
  TransferRun run("export");
  if (!run.Owned()) return std::unexpected(WorkError{true, "another export or import is running"});
  auto fail = [](std::string message) {
    return std::unexpected(WorkError{false, std::move(message)});
  };
  std::error_code error;
  fs::create_directories(data.exports, error);
  const std::string name = utils::FreeName(data.exports, utils::TimeName(now));
  const fs::path partial = data.exports / ("." + name + ".partial");
  fs::remove_all(partial, error);
  fs::create_directories(partial, error);
  if (error) return fail("cannot create " + partial.string() + ": " + error.message());
  FolderSink sink(partial);
  auto exported = ExportArchive(data, sink, ctx);
  if (exported) {
    fs::rename(partial, data.exports / name, error);
    if (error) exported = std::unexpected("cannot put the export in place: " + error.message());
  }
  if (!exported) {
    fs::remove_all(partial, error);
    return fail(exported.error());
  }
  exported->name = name;
  exported->path = fs::absolute(data.exports / name).string();
  return *exported;
}

}  // namespace vistrelle::archive
