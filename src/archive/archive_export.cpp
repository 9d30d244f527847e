// Export of the archive: archive.json streamed from one read-only transaction of the store, the
// records read in pages by key with the edges each page needs, then the images.

#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "app/platform_files.hpp"
#include "archive/archive_transfer.hpp"
#include "json/json.hpp"
#include "store/client.hpp"
#include "utils/file_ops.hpp"

namespace fs = std::filesystem;

namespace vistrelle::archive {

namespace {

// Records are read a page at a time: memory holds one page with its edges whatever the archive's
// size, and each page's edges take one statement per edge. A tag or an illustration has a few
// links; a book may have hundreds of pages, so fewer books make a page.
constexpr int64_t kPageSize = 200;
constexpr int64_t kBookPageSize = 20;

using Step = std::expected<void, std::string>;

// Hands every record of `query` to `use` in key order, `pageSize` at a time with the edges the
// query loads; `after` is the entity's IDGT, which resumes after the last record of a page. Stops
// at the first failure of `use`, or when `ctx` is cancelled.
template <class Query, class After, class Use>
Step eachRecord(const Query& query, After after, int64_t pageSize, std::string_view what,
                const app::Context& ctx, const Use& use) {
  std::optional<int64_t> last;
  while (true) {
    auto q = query.Clone();
    if (last) q.Where(after(*last));
    auto page = q.Order(store::Asc("id")).Limit(pageSize).All(ctx);
    if (ctx.Cancelled()) return std::unexpected("cancelled");
    if (!page) {
      return std::unexpected(fmt::format("reading {} failed: {}", what, page.error().Message()));
    }
    for (const auto& record : *page) {
      if (ctx.Cancelled()) return std::unexpected("cancelled");
      if (auto used = use(*record); !used) return used;
    }
    if (std::ssize(*page) < pageSize) return {};
    last = page->back()->ID;
  }
}

// Writes one array of archive.json: every record of `query`, each turned into the JSON of one
// exported record by `convert`. Every record ends a line, so the file reads well as text too.
class JsonWriter {
 public:
  JsonWriter(ExportSink& sink, const app::Context& ctx) : sink_(sink), ctx_(ctx) {}

  bool Raw(std::string_view text) { return sink_.Json(text); }

  template <class Query, class After, class Convert>
  bool Array(std::string_view key, const Query& query, After after, int64_t pageSize, int64_t total,
             const Convert& convert, int64_t& count, std::string& error) {
    if (!Raw(fmt::format(",\n\"{}\": [", key))) return sinkFailed(error);
    count = 0;
    TransferProgress().Set(key, 0, total);
    Step written = eachRecord(query, after, pageSize, key, ctx_, [&](const auto& record) -> Step {
      json::Writer w;
      json::Write(w, convert(record));
      if (!Raw(count == 0 ? "\n" : ",\n") || !Raw(w.Text())) {
        return std::unexpected(std::string(kSinkFailed));
      }
      if (++count % 256 == 0) TransferProgress().Set(key, count, total);
      return {};
    });
    TransferProgress().Set(key, count, total);
    if (!written) {
      error = written.error();
      return false;
    }
    return Raw("\n]") || sinkFailed(error);
  }

 private:
  static constexpr std::string_view kSinkFailed = "writing archive.json failed";
  static bool sinkFailed(std::string& error) {
    error = kSinkFailed;
    return false;
  }
  ExportSink& sink_;
  const app::Context& ctx_;
};

ExportedTag exportedTag(const store::Tag& tag) {
  ExportedTag out{tag.TagID,   store::FormatRFC3339(tag.CreatedAt),
                  tag.TagType, tag.OfficialName,
                  {},          std::nullopt};
  for (const auto& alias : tag.Edges.Aliases) out.aliases.push_back(alias->Alias);
  if (tag.Edges.Parent) out.parent = tag.Edges.Parent->TagID;
  return out;
}

ExportedIllust exportedIllust(const store::Illust& illust) {
  ExportedIllust out{illust.IllustID,
                     store::FormatRFC3339(illust.CreatedAt),
                     illust.OriginalURL,
                     illust.Sha1Hash,
                     {}};
  for (const auto& tag : illust.Edges.Tags) out.tags.push_back(tag->TagID);
  return out;
}

ExportedBook exportedBook(const store::Book& book) {
  ExportedBook out{book.BookID, book.BookName, store::FormatRFC3339(book.CreatedAt), {}};
  for (const auto& illust : book.Edges.Illusts) out.illusts.push_back(illust->IllustID);
  return out;
}

// The whole archive as `tx` sees it: every read below is of the one snapshot it pins.
std::expected<ExportInfo, std::string> exportSnapshot(store::Tx& tx, const fs::path& illustFolder,
                                                      ExportSink& sink, const app::Context& ctx) {
  ExportInfo info;
  std::string error;
  JsonWriter out(sink, ctx);
  if (!sink.BeginJson() || !out.Raw(fmt::format("{{\"format\": \"{}\", \"version\": {}",
                                                kArchiveFormat, kArchiveVersion))) {
    return std::unexpected("writing archive.json failed");
  }
  // An illustration's tags and a book's pages in the order they were given, aliases by key.
  auto tags = tx.Tag.Query().WithParent().WithAliases(
      [](store::TagAliasQuery& q) { q.Order(store::Asc("id")); });
  auto illusts = tx.Illust.Query().WithTags([](store::TagQuery& q) {
    q.InLinkOrder().SelectFields(std::string(store::tag::FieldTagID));
  });
  auto books = tx.Book.Query().WithIllusts([](store::IllustQuery& q) {
    q.InLinkOrder().SelectFields(std::string(store::illust::FieldIllustID));
  });
  const bool ok =
      out.Array("tags", tags, &store::tag::IDGT, kPageSize, tx.Tag.Query().Count(ctx).value_or(0),
                exportedTag, info.tags, error) &&
      out.Array("illusts", illusts, &store::illust::IDGT, kPageSize,
                tx.Illust.Query().Count(ctx).value_or(0), exportedIllust, info.illusts, error) &&
      out.Array("books", books, &store::book::IDGT, kBookPageSize,
                tx.Book.Query().Count(ctx).value_or(0), exportedBook, info.books, error);
  if (!ok) return std::unexpected(error);
  if (!out.Raw("\n}\n") || !sink.EndJson()) return std::unexpected("writing archive.json failed");

  // The images in one read of their names, each copied while its row is current: nothing of
  // the read is kept.
  int64_t done = 0;
  std::string failure;
  TransferProgress().Set("images", 0, info.illusts);
  auto images = tx.Illust.Query()
                    .Order(store::Asc("id"))
                    .Select(std::string(store::illust::FieldIllustID))
                    .Each(ctx, [&](const store::Row& row) -> store::Result<void> {
                      const std::string id(row.Text(0));
                      if (ctx.Cancelled()) {
                        failure = "cancelled";
                      } else if (!sink.Image(id, illustFolder / (id + ".webp"))) {
                        failure = fmt::format("image {}.webp cannot be exported", id);
                      }
                      if (!failure.empty()) return std::unexpected(store::Error::Plain(failure));
                      // Each image a step: an image takes far longer than a record, and a small
                      // export would otherwise show nothing until its end.
                      TransferProgress().Set("images", ++done, info.illusts);
                      return {};
                    });
  if (!failure.empty()) return std::unexpected(failure);
  if (ctx.Cancelled()) return std::unexpected("cancelled");
  if (!images) return std::unexpected("reading images failed: " + images.error().Message());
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
                                                     store::Client& client,
                                                     const app::Context& ctx) {
  // Images stay until they are exported, and one read transaction pins one snapshot from its
  // first read to its last: the export is the archive as it was at one moment, whatever is
  // written meanwhile. On the write-ahead log a reader never holds up a writer. A scan: the whole
  // file is read once, and mapping it would keep all of it in the process's memory.
  ImageRemovalPause pause;
  auto tx = client.BeginTx(ctx, {.readOnly = true, .scan = true});
  if (!tx) return std::unexpected("cannot read the database: " + tx.error().Message());
  auto exported = exportSnapshot(**tx, data.illusts, sink, ctx);
  (void)(*tx)->Rollback();  // nothing was written
  return exported;
}

std::expected<ExportInfo, WorkError> ExportToFolder(const app::DataLayout& data,
                                                    Clock::time_point now, store::Client& client,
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
  auto exported = ExportArchive(data, sink, client, ctx);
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
