// Import of an export: the whole export is checked before anything is written, the records go in
// one transaction, and the images are put in place only once it has committed.

#include <boost/json.hpp>

#include <filesystem>
#include <fstream>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "json/json.hpp"
#include "store/time.hpp"
#include "utils/archive_transfer.hpp"
#include "utils/file_ops.hpp"
#include "utils/ids.hpp"
#include "utils/sqlite_file.hpp"
#include "utils/tag_create.hpp"
#include "utils/transfer_progress.hpp"

namespace fs = std::filesystem;

namespace vistrelle::utils {

namespace {

// archive.json of an archive of 100,000 illustrations is some 30 MB; far more is not an export.
constexpr uintmax_t kMaxArchiveJsonBytes = 1ull << 30;

struct ArchiveDocument {
  std::string format;
  int64_t version = 0;
  std::vector<ExportedTag> tags;
  std::vector<ExportedIllust> illusts;
  std::vector<ExportedBook> books;
};
BOOST_DESCRIBE_STRUCT(ArchiveDocument, (), (format, version, tags, illusts, books))

std::unexpected<ImportError> refused(std::string message) {
  return std::unexpected(ImportError{true, false, std::move(message)});
}
std::unexpected<ImportError> failed(std::string message) {
  return std::unexpected(ImportError{false, false, std::move(message)});
}

// Identifiers name image files, so only the characters the program itself uses are accepted.
bool validID(std::string_view id) {
  return !id.empty() && id.size() <= 64 &&
         id.find_first_not_of(kIDAlphabet) == std::string_view::npos;
}

// A lossless WebP as the program writes it: a RIFF container of type WEBP whose declared size
// matches the file, so a truncated file is caught without decoding it.
bool looksLikeWebp(const fs::path& file) {
  std::error_code error;
  const auto size = fs::file_size(file, error);
  if (error || size < 20) return false;
  std::ifstream in(file, std::ios::binary);
  unsigned char head[12];
  if (!in.read(reinterpret_cast<char*>(head), sizeof head)) return false;
  const uint32_t riffSize = head[4] | (head[5] << 8) | (head[6] << 16) | (uint32_t(head[7]) << 24);
  return std::string_view(reinterpret_cast<char*>(head), 4) == "RIFF" &&
         std::string_view(reinterpret_cast<char*>(head) + 8, 4) == "WEBP" &&
         uint64_t(riffSize) + 8 == size;
}

// Reads and checks the whole export; a reason to refuse it, or the document.
std::expected<ArchiveDocument, std::string> readExport(const fs::path& folder) {
  const fs::path jsonFile = folder / kArchiveJson;
  std::error_code error;
  const auto size = fs::file_size(jsonFile, error);
  if (error) return std::unexpected(fmt::format("{} has no {}", folder.string(), kArchiveJson));
  if (size > kMaxArchiveJsonBytes) return std::unexpected("archive.json is too large");
  auto text = ReadWholeFile(jsonFile);
  if (!text) return std::unexpected("archive.json cannot be read");
  boost::system::error_code parseError;
  boost::json::value root = boost::json::parse(*text, parseError);
  text.reset();
  if (parseError) return std::unexpected("archive.json is not valid JSON: " + parseError.message());
  const auto* object = root.if_object();
  const auto* format = object ? object->if_contains("format") : nullptr;
  if (format == nullptr || !format->is_string() || format->get_string() != kArchiveFormat) {
    return std::unexpected("this is not an export of this program");
  }
  ArchiveDocument doc;
  if (!json::Read(root, doc)) return std::unexpected("archive.json does not follow the format");
  root = nullptr;
  if (doc.version != kArchiveVersion) {
    return std::unexpected(
        fmt::format("the export's format version {} is not supported (this "
                    "program reads version {})",
                    doc.version, kArchiveVersion));
  }

  auto bad = [](std::string_view what, std::string_view id, std::string_view why) {
    return std::unexpected(fmt::format("{} \"{}\": {}", what, id, why));
  };
  auto validTime = [](const std::string& text) { return store::ParseDriverTime(text).has_value(); };
  std::unordered_map<std::string, const ExportedTag*> tags;
  std::unordered_set<std::string> names;
  for (const auto& tag : doc.tags) {
    if (!validID(tag.id)) return bad("tag", tag.id, "invalid identifier");
    if (!tags.emplace(tag.id, &tag).second) return bad("tag", tag.id, "listed twice");
    if (!validTime(tag.createdAt)) return bad("tag", tag.id, "invalid creation time");
    if (!IsTagType(tag.type)) return bad("tag", tag.id, "invalid type");
    if (!names.insert(tag.officialName).second) return bad("tag", tag.id, "official name repeated");
  }
  for (const auto& tag : doc.tags) {
    // Following the parents from any tag must end at a tag without one.
    const ExportedTag* at = &tag;
    for (size_t steps = 0; at->parent; ++steps) {
      auto parent = tags.find(*at->parent);
      if (parent == tags.end()) return bad("tag", tag.id, "unknown parent");
      if (steps > tags.size()) return bad("tag", tag.id, "its parents form a cycle");
      at = parent->second;
    }
  }
  std::unordered_set<std::string> illusts, hashes;
  for (const auto& illust : doc.illusts) {
    if (!validID(illust.id)) return bad("illustration", illust.id, "invalid identifier");
    if (!illusts.insert(illust.id).second) return bad("illustration", illust.id, "listed twice");
    if (!validTime(illust.createdAt))
      return bad("illustration", illust.id, "invalid creation time");
    if (illust.sha1Hash.empty() || !hashes.insert(illust.sha1Hash).second) {
      return bad("illustration", illust.id, "missing or repeated hash");
    }
    for (const auto& tag : illust.tags) {
      if (!tags.contains(tag)) return bad("illustration", illust.id, "unknown tag " + tag);
    }
    if (!looksLikeWebp(folder / (illust.id + ".webp"))) {
      return bad("illustration", illust.id, "its image is missing or damaged");
    }
  }
  std::unordered_set<std::string> books;
  for (const auto& book : doc.books) {
    if (!validID(book.id)) return bad("book", book.id, "invalid identifier");
    if (!books.insert(book.id).second) return bad("book", book.id, "listed twice");
    if (!validTime(book.createdAt)) return bad("book", book.id, "invalid creation time");
    for (const auto& illust : book.illusts) {
      if (!illusts.contains(illust)) return bad("book", book.id, "unknown illustration " + illust);
    }
  }
  return doc;
}

// The stored form of an exported time: in the machine's own zone (with its name, as the program
// writes its own times) when the offset is that zone's, otherwise with the exported offset.
std::string storedTime(const std::string& rfc3339) {
  auto exported = store::ParseDriverTime(rfc3339);
  auto local = store::Time::Local(exported->UnixSeconds(), exported->Nanoseconds());
  return store::FormatDriverTime(local.OffsetSeconds() == exported->OffsetSeconds() ? local
                                                                                    : *exported);
}

// Runs statements on the import's connection, stopping at the first failure.
class Writer {
 public:
  explicit Writer(sqlite3* db) : db_(db) {}

  // The first column of the first row, when there is one.
  std::optional<int64_t> Key(std::string_view sql, std::initializer_list<std::string_view> args) {
    sqlite3_stmt* s = run(sql, args);
    if (s == nullptr) return std::nullopt;
    int rc = sqlite3_step(s);
    if (rc == SQLITE_ROW) return sqlite3_column_int64(s, 0);
    if (rc != SQLITE_DONE) fail();
    return std::nullopt;
  }
  // Runs a statement; for an INSERT the new row's key.
  int64_t Exec(std::string_view sql, std::initializer_list<std::string_view> args,
               std::optional<int64_t> key = std::nullopt,
               std::optional<int64_t> key2 = std::nullopt) {
    sqlite3_stmt* s = run(sql, args);
    if (s == nullptr) return 0;
    int at = static_cast<int>(args.size()) + 1;
    if (key) sqlite3_bind_int64(s, at++, *key);
    if (key2) sqlite3_bind_int64(s, at++, *key2);
    if (sqlite3_step(s) != SQLITE_DONE) fail();
    return sqlite3_last_insert_rowid(db_);
  }
  bool Ok() const { return error_.empty(); }
  const std::string& Error() const { return error_; }

 private:
  sqlite3_stmt* run(std::string_view sql, std::initializer_list<std::string_view> args) {
    if (!Ok()) return nullptr;
    auto& cached = statements_[std::string(sql)];
    if (!cached) cached = SqlitePrepare(db_, sql, error_);
    if (!cached) return nullptr;
    sqlite3_stmt* s = cached.get();
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
    int at = 1;
    for (auto arg : args) {
      sqlite3_bind_text(s, at++, arg.data(), static_cast<int>(arg.size()), SQLITE_TRANSIENT);
    }
    return s;
  }
  void fail() {
    if (error_.empty()) error_ = sqlite3_errmsg(db_);
  }

  sqlite3* db_;
  std::unordered_map<std::string, SqliteStmt> statements_;
  std::string error_;
};

// An identifier for a new row: the exported one when it is free, otherwise a fresh one.
std::string freeID(Writer& db, std::string_view table, std::string_view column,
                   const std::string& wanted,
                   const std::function<bool(const std::string&)>& taken) {
  const std::string sql = fmt::format("SELECT 1 FROM {} WHERE {} = ?", table, column);
  std::string id = wanted;
  while (db.Key(sql, {id}) || taken(id)) id = GenerateID();
  return id;
}

struct Staged {
  std::string exportedID;
  std::string storedID;
};

// Writes the records of `doc` into the open transaction. The images to put in place afterwards
// are added to `images`.
ImportReport merge(Writer& db, const ArchiveDocument& doc, std::vector<Staged>& images,
                   const app::Context& ctx) {
  ImportReport report;
  auto cancelled = [&] { return ctx.Cancelled(); };

  // Tags: matched by official name and type; a name held by a tag of another type cannot be
  // shared (official names are unique), so that tag is left out.
  std::unordered_map<std::string, int64_t> tagKeys;
  std::unordered_set<std::string> newTags;
  int64_t done = 0;
  for (const auto& tag : doc.tags) {
    if (cancelled()) return report;
    auto existing = db.Key("SELECT id FROM tags WHERE official_name = ?", {tag.officialName});
    int64_t key;
    if (existing) {
      if (!db.Key("SELECT id FROM tags WHERE id = ? AND tag_type = ?",
                  {std::to_string(*existing), tag.type})) {
        ++report.tagsSkipped;
        report.skipped.push_back(
            fmt::format("tag \"{}\" ({}): the name belongs to a tag of another type",
                        tag.officialName, tag.type));
        continue;
      }
      key = *existing;
      ++report.tagsMerged;
    } else {
      const std::string id =
          freeID(db, "tags", "tag_id", tag.id, [](const std::string&) { return false; });
      key = db.Exec(
          "INSERT INTO tags (tag_id, created_at, tag_type, official_name) VALUES (?, ?, ?, ?)",
          {id, storedTime(tag.createdAt), tag.type, tag.officialName});
      newTags.insert(tag.id);
      ++report.tagsAdded;
    }
    tagKeys[tag.id] = key;
    for (const auto& alias : tag.aliases) {
      if (!db.Key("SELECT id FROM tag_alias WHERE tag_aliases = ? AND alias = ?",
                  {std::to_string(key), alias})) {
        db.Exec("INSERT INTO tag_alias (alias, tag_aliases) VALUES (?, ?)", {alias}, key);
      }
    }
    if (++done % 256 == 0) TransferProgress().Set("tags", done, doc.tags.size());
  }
  // Parents only for tags the import made: a tag already here keeps its place in the tree, so no
  // cycle can form between the two trees.
  for (const auto& tag : doc.tags) {
    if (!tag.parent || !newTags.contains(tag.id)) continue;
    auto parent = tagKeys.find(*tag.parent);
    if (parent == tagKeys.end()) continue;
    db.Exec("UPDATE tags SET tag_children = ? WHERE id = ?", {}, parent->second, tagKeys[tag.id]);
  }

  // Illustrations: matched by hash; a new one keeps its identifier unless it is taken (by a record
  // or by a stray image file).
  std::unordered_map<std::string, int64_t> illustKeys;
  done = 0;
  for (const auto& illust : doc.illusts) {
    if (cancelled()) return report;
    auto existing = db.Key("SELECT id FROM illusts WHERE sha1_hash = ?", {illust.sha1Hash});
    int64_t key;
    if (existing) {
      key = *existing;
      ++report.illustsMerged;
    } else {
      const std::string id =
          freeID(db, "illusts", "illust_id", illust.id, [](const std::string& id) {
            return fs::exists(fs::path(kIllustFolder) / (id + ".webp"));
          });
      key = db.Exec(
          "INSERT INTO illusts (illust_id, created_at, sha1_hash, original_url) VALUES (?, ?, ?, "
          "?)",
          {id, storedTime(illust.createdAt), illust.sha1Hash, illust.originalURL});
      images.push_back({illust.id, id});
      ++report.illustsAdded;
    }
    illustKeys[illust.id] = key;
    for (const auto& tag : illust.tags) {
      auto tagKey = tagKeys.find(tag);
      if (tagKey == tagKeys.end()) continue;  // a skipped tag
      db.Exec("INSERT OR IGNORE INTO illust_tags (illust_id, tag_id) VALUES (?, ?)", {}, key,
              tagKey->second);
    }
    if (++done % 256 == 0) TransferProgress().Set("illusts", done, doc.illusts.size());
  }

  // Books: matched by name (the first book of that name); their illustrations are added in order.
  done = 0;
  for (const auto& book : doc.books) {
    if (cancelled()) return report;
    auto existing =
        db.Key("SELECT id FROM books WHERE book_name = ? ORDER BY id LIMIT 1", {book.name});
    int64_t key;
    if (existing) {
      key = *existing;
      ++report.booksMerged;
    } else {
      const std::string id =
          freeID(db, "books", "book_id", book.id, [](const std::string&) { return false; });
      key = db.Exec("INSERT INTO books (book_id, created_at, book_name) VALUES (?, ?, ?)",
                    {id, storedTime(book.createdAt), book.name});
      ++report.booksAdded;
    }
    for (const auto& illust : book.illusts) {
      db.Exec("INSERT OR IGNORE INTO book_illusts (book_id, illust_id) VALUES (?, ?)", {}, key,
              illustKeys.at(illust));
    }
    if (++done % 256 == 0) TransferProgress().Set("books", done, doc.books.size());
  }
  return report;
}

}  // namespace

std::expected<ImportReport, ImportError> ImportArchive(const fs::path& folder,
                                                       const app::Context& ctx) {
  TransferRun run("import");
  if (!run.Owned()) {
    return std::unexpected(ImportError{false, true, "another export or import is running"});
  }
  TransferProgress().Set("check", 0, 0);
  auto doc = readExport(folder);
  if (!doc) return refused(doc.error());

  // The images are copied next to their destination first: the copy takes long and must not
  // hold the database's write lock.
  const fs::path staging = fs::path("data") / (".import-" + GenerateID());
  struct RemoveStaging {
    fs::path path;
    ~RemoveStaging() {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  } removeStaging{staging};
  std::error_code error;
  fs::create_directories(staging, error);
  if (error) return failed("cannot create " + staging.string() + ": " + error.message());
  int64_t copied = 0;
  for (const auto& illust : doc->illusts) {
    if (ctx.Cancelled()) return failed("cancelled");
    const std::string file = illust.id + ".webp";
    fs::copy_file(folder / file, staging / file, error);
    if (error) return failed("cannot copy " + file + ": " + error.message());
    if (++copied % 256 == 0) TransferProgress().Set("images", copied, doc->illusts.size());
  }

  std::string why;
  SqliteDb live = OpenSqliteFile(std::string(kDatabaseFile), false, why);
  if (!live) return failed("cannot open the database: " + why);
  if (!SqliteExec(live.get(), "BEGIN IMMEDIATE", why)) return failed("cannot write: " + why);
  std::vector<Staged> images;
  ImportReport report;
  {
    Writer db(live.get());
    report = merge(db, *doc, images, ctx);
    if (ctx.Cancelled()) why = "cancelled";
    if (!db.Ok()) why = db.Error();
  }
  if (!why.empty() || !SqliteExec(live.get(), "COMMIT", why)) {
    std::string ignored;
    (void)SqliteExec(live.get(), "ROLLBACK", ignored);
    return failed("the import was undone: " + why);
  }
  // Committed: every new illustration gets its image. A rename within data/ does not fail for
  // want of space; a copy is the fallback where it fails anyway.
  for (const auto& image : images) {
    const fs::path from = staging / (image.exportedID + ".webp");
    const fs::path to = fs::path(kIllustFolder) / (image.storedID + ".webp");
    fs::rename(from, to, error);
    if (error) fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
    if (error) report.skipped.push_back("image " + image.storedID + ".webp: " + error.message());
  }
  return report;
}

std::vector<std::string> ListImportFolders() {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(kImportDirectory, error)) {
    const std::string name = entry.path().filename().string();
    if (IsPlainName(name) && entry.is_directory()) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

WorkProgress CurrentTransferProgress() {
  return TransferProgress().Snapshot();
}

ProgressBoard& TransferProgress() {
  static ProgressBoard board;
  return board;
}

namespace {
std::mutex transferMutex;
}

TransferRun::TransferRun(std::string_view kind) : lock_(transferMutex, std::try_to_lock) {
  if (Owned()) TransferProgress().Begin(kind);
}

TransferRun::~TransferRun() {
  if (Owned()) TransferProgress().End();
}

}  // namespace vistrelle::utils
