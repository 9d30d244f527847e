// Import of an export: the whole export is checked before anything is written, the images are
// copied beside the archive, and the records go in one transaction that commits only once the new
// images are in place.

#include <boost/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "app/fault_point.hpp"
#include "app/platform_files.hpp"
#include "archive/archive_reader.hpp"
#include "archive/archive_transfer.hpp"
#include "archive/interrupted_work.hpp"
#include "archive/zip_import.hpp"
#include "json/json.hpp"
#include "store/client.hpp"
#include "utils/file_ops.hpp"
#include "utils/ids.hpp"
#include "utils/image_decode.hpp"
#include "utils/tag_create.hpp"
#include "utils/thumbnail_requests.hpp"

namespace fs = std::filesystem;

namespace vistrelle::archive {

namespace {

std::unexpected<ImportError> refused(std::string message) {
  return std::unexpected(ImportError{true, false, std::move(message)});
}
std::unexpected<ImportError> failed(std::string message) {
  return std::unexpected(ImportError{false, false, std::move(message)});
}

bool validTime(const std::string& text) {
  return store::ParseDriverTime(text).has_value();
}

// A WebP as the program stores it: a RIFF container of type WEBP whose declared size matches the
// file (a truncated file is refused before it is read), and whose pixels decode. A sound header
// says nothing of what follows it: a file with damaged data inside would be taken in and then
// never shown nor made into thumbnails. One image is in memory at a time.
bool decodableWebp(const fs::path& file) {
  std::error_code error;
  const auto size = fs::file_size(file, error);
  if (error || size < 20) return false;
  std::ifstream in(file, std::ios::binary);
  unsigned char head[12];
  if (!in.read(reinterpret_cast<char*>(head), sizeof head)) return false;
  const uint32_t riffSize = head[4] | (head[5] << 8) | (head[6] << 16) | (uint32_t(head[7]) << 24);
  if (std::string_view(reinterpret_cast<char*>(head), 4) != "RIFF" ||
      std::string_view(reinterpret_cast<char*>(head) + 8, 4) != "WEBP" ||
      uint64_t(riffSize) + 8 != size) {
    return false;
  }
  std::vector<uint8_t> bytes(size);
  std::copy(std::begin(head), std::end(head), bytes.begin());
  if (!in.read(reinterpret_cast<char*>(bytes.data()) + sizeof head,
               static_cast<std::streamsize>(size - sizeof head))) {
    return false;
  }
  return utils::DecodeWebp(bytes).has_value();
}

std::string bad(std::string_view what, std::string_view id, std::string_view why) {
  return fmt::format("{} \"{}\": {}", what, id, why);
}

std::expected<void, std::string> readArchiveJson(const fs::path& file,
                                                 const ArchiveVisitor& visit) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::unexpected("archive.json cannot be read");
  return ReadArchiveJson(in, visit);
}

// What is wrong with a record on its own, or nothing. Identifiers must have the form the program
// makes them in: an illustration's names its image file, and one of another form would come in
// but never be served.
std::string fault(const ExportedTag& tag) {
  if (!utils::IsPublicID(tag.id)) return bad("tag", tag.id, "invalid identifier");
  if (!validTime(tag.createdAt)) return bad("tag", tag.id, "invalid creation time");
  if (!utils::IsTagType(tag.type)) return bad("tag", tag.id, "invalid type");
  return {};
}
std::string fault(const ExportedIllust& illust) {
  if (!utils::IsPublicID(illust.id)) return bad("illustration", illust.id, "invalid identifier");
  if (!validTime(illust.createdAt)) return bad("illustration", illust.id, "invalid creation time");
  if (illust.sha1Hash.empty()) return bad("illustration", illust.id, "missing or repeated hash");
  return {};
}
std::string fault(const ExportedBook& book) {
  if (!utils::IsPublicID(book.id)) return bad("book", book.id, "invalid identifier");
  if (!validTime(book.createdAt)) return bad("book", book.id, "invalid creation time");
  return {};
}

// The identifiers of a checked export: what the import keeps of it while it reads the records
// again, one at a time.
struct ExportIndex {
  std::unordered_map<std::string, std::optional<std::string>> tags;  // with their parents
  std::unordered_set<std::string> illusts;
  std::unordered_set<std::string> books;
};

// Following the parents from any tag must end at a tag without one: what is wrong, or nothing.
// Each tag is walked once (a tag known to reach a root ends the walk of every tag below it), so a
// chain of n tags costs n steps, not n * n / 2.
std::string parentFault(
    const std::unordered_map<std::string, std::optional<std::string>>& parents) {
  enum class Mark : uint8_t { OnPath, ReachesRoot };
  std::unordered_map<std::string_view, Mark> marks;
  marks.reserve(parents.size());
  std::vector<std::string_view> path;
  for (const auto& entry : parents) {
    path.clear();
    const std::pair<const std::string, std::optional<std::string>>* at = &entry;
    while (true) {
      auto known = marks.find(at->first);
      if (known != marks.end()) {
        if (known->second == Mark::OnPath) return bad("tag", at->first, "its parents form a cycle");
        break;
      }
      marks.emplace(at->first, Mark::OnPath);
      path.push_back(at->first);
      if (!at->second) break;
      auto parent = parents.find(*at->second);
      if (parent == parents.end()) return bad("tag", at->first, "unknown parent");
      at = &*parent;
    }
    for (auto id : path) marks[id] = Mark::ReachesRoot;
  }
  return {};
}

// Checks the whole export, reading archive.json twice (the records may refer to ones listed after
// them); a reason to refuse it, or its identifiers.
std::expected<ExportIndex, std::string> checkExport(const fs::path& folder) {
  const fs::path jsonFile = folder / kArchiveJson;
  std::error_code error;
  const auto size = fs::file_size(jsonFile, error);
  if (error) return std::unexpected(fmt::format("{} has no {}", folder.string(), kArchiveJson));
  if (size > kMaxArchiveJsonBytes) return std::unexpected("archive.json is too large");

  ExportIndex index;
  std::unordered_set<std::string> names, hashes;
  ArchiveVisitor records;
  records.tag = [&](const ExportedTag& tag) {
    if (auto wrong = fault(tag); !wrong.empty()) return wrong;
    if (!index.tags.emplace(tag.id, tag.parent).second) return bad("tag", tag.id, "listed twice");
    if (!names.insert(tag.officialName).second) return bad("tag", tag.id, "official name repeated");
    return std::string();
  };
  records.illust = [&](const ExportedIllust& illust) {
    if (auto wrong = fault(illust); !wrong.empty()) return wrong;
    if (!index.illusts.insert(illust.id).second)
      return bad("illustration", illust.id, "listed twice");
    if (!hashes.insert(illust.sha1Hash).second) {
      return bad("illustration", illust.id, "missing or repeated hash");
    }
    return std::string();
  };
  records.book = [&](const ExportedBook& book) {
    if (auto wrong = fault(book); !wrong.empty()) return wrong;
    if (!index.books.insert(book.id).second) return bad("book", book.id, "listed twice");
    return std::string();
  };
  if (auto read = readArchiveJson(jsonFile, records); !read) return std::unexpected(read.error());
  names = {};
  hashes = {};

  if (auto wrong = parentFault(index.tags); !wrong.empty()) return std::unexpected(wrong);
  ArchiveVisitor links;
  int64_t images = 0;
  const auto totalImages = static_cast<int64_t>(index.illusts.size());
  links.illust = [&](const ExportedIllust& illust) {
    for (const auto& tag : illust.tags) {
      if (!index.tags.contains(tag)) return bad("illustration", illust.id, "unknown tag " + tag);
    }
    if (!decodableWebp(folder / (illust.id + ".webp"))) {
      return bad("illustration", illust.id, "its image is missing or damaged");
    }
    TransferProgress().Set("check", ++images, totalImages);
    return std::string();
  };
  links.book = [&](const ExportedBook& book) {
    for (const auto& illust : book.illusts) {
      if (!index.illusts.contains(illust)) {
        return bad("book", book.id, "unknown illustration " + illust);
      }
    }
    return std::string();
  };
  if (auto read = readArchiveJson(jsonFile, links); !read) return std::unexpected(read.error());
  return index;
}

// The stored form of an exported time: in the machine's own zone (with its name, as the program
// writes its own times) when the offset is that zone's, otherwise with the exported offset.
store::Time storedTime(const std::string& rfc3339) {
  auto exported = store::ParseDriverTime(rfc3339);
  auto local = store::Time::Local(exported->UnixSeconds(), exported->Nanoseconds());
  return local.OffsetSeconds() == exported->OffsetSeconds() ? local : *exported;
}

// The id of the query's first row, or nothing when no row matches.
template <class Query>
store::Result<std::optional<int64_t>> firstID(Query query, const app::Context& ctx) {
  auto id = query.FirstID(ctx);
  if (id) return *id;
  if (store::IsNotFound(id.error())) return std::nullopt;
  return std::unexpected(id.error());
}

// An identifier for a new row: the exported one when no row of the query's entity has it and
// `taken` does not object, otherwise a fresh one.
template <class EntityClient, class IDEQ>
store::Result<std::string> freeID(const EntityClient& rows, IDEQ idEQ, const std::string& wanted,
                                  const std::function<bool(const std::string&)>& taken,
                                  const app::Context& ctx) {
  std::string id = wanted;
  while (true) {
    auto used = rows.Query().Where(idEQ(id)).Exist(ctx);
    if (!used) return std::unexpected(used.error());
    if (!*used && !taken(id)) return id;
    id = utils::GenerateID();
  }
}

struct Staged {
  std::string exportedID;
  std::string storedID;
};

// Writes the records of a checked export into the store's open transaction, reading archive.json
// once for each section (tags before the illustrations that name them, illustrations before the
// books that hold them). The images to put in place afterwards are added to `images`.
class Merge {
 public:
  Merge(store::Tx& tx, const ExportIndex& index, const fs::path& illustFolder,
        const app::Context& ctx)
      : tx_(tx), index_(index), illustFolder_(illustFolder), ctx_(ctx) {}

  // A reason the import stops, or nothing.
  std::string Run(const fs::path& jsonFile) {
    ArchiveVisitor tags, illusts, books;
    tags.tag = [this](const ExportedTag& tag) {
      return unchanged(tag) ? step("tags", index_.tags.size(), [&] { return addTag(tag); })
                            : changed();
    };
    illusts.illust = [this](const ExportedIllust& illust) {
      return unchanged(illust)
                 ? step("illusts", index_.illusts.size(), [&] { return addIllust(illust); })
                 : changed();
    };
    books.book = [this](const ExportedBook& book) {
      return unchanged(book) ? step("books", index_.books.size(), [&] { return addBook(book); })
                             : changed();
    };
    for (const ArchiveVisitor* section : {&tags, &illusts, &books}) {
      done_ = 0;
      if (auto read = readArchiveJson(jsonFile, *section); !read) return read.error();
      if (section == &tags) {
        if (auto linked = linkParents(); !linked) return stopReason(linked.error());
      }
    }
    if (ctx_.Cancelled()) return "cancelled";
    return {};
  }

  ImportReport report;
  std::vector<Staged> images;

 private:
  // The file may have been changed since it was checked: only records the checks saw are taken.
  bool unchanged(const ExportedTag& tag) const {
    return fault(tag).empty() && index_.tags.contains(tag.id);
  }
  bool unchanged(const ExportedIllust& illust) const {
    return fault(illust).empty() && index_.illusts.contains(illust.id) &&
           std::all_of(illust.tags.begin(), illust.tags.end(),
                       [&](const std::string& tag) { return index_.tags.contains(tag); });
  }
  bool unchanged(const ExportedBook& book) const {
    return fault(book).empty() && index_.books.contains(book.id) &&
           std::all_of(book.illusts.begin(), book.illusts.end(),
                       [&](const std::string& illust) { return illustKeys_.contains(illust); });
  }
  static std::string changed() { return "archive.json changed while it was imported"; }

  // Why a store operation stopped the import: a cancelled import fails its next statement.
  std::string stopReason(const store::Error& error) const {
    return ctx_.Cancelled() ? "cancelled" : error.Message();
  }

  // Writes one record, stopping when cancelled or when the write failed; progress every 256
  // records.
  std::string step(std::string_view phase, size_t total,
                   const std::function<store::Result<void>()>& write) {
    if (ctx_.Cancelled()) return "cancelled";
    if (auto written = write(); !written) return stopReason(written.error());
    if (++done_ % 256 == 0) TransferProgress().Set(phase, done_, static_cast<int64_t>(total));
    return {};
  }

  // Tags: matched by official name and type; a name held by a tag of another type cannot be
  // shared (official names are unique), so that tag is left out.
  store::Result<void> addTag(const ExportedTag& tag) {
    auto existing = tx_.Tag.Query().Where(store::tag::OfficialNameEQ(tag.officialName)).First(ctx_);
    if (!existing && !store::IsNotFound(existing.error())) {
      return std::unexpected(existing.error());
    }
    int64_t key;
    if (existing) {
      if ((*existing)->TagType != tag.type) {
        ++report.tagsSkipped;
        report.skipped.push_back(
            fmt::format("tag \"{}\" ({}): the name belongs to a tag of another type",
                        tag.officialName, tag.type));
        return {};
      }
      key = (*existing)->ID;
      ++report.tagsMerged;
    } else {
      auto id = freeID(
          tx_.Tag, store::tag::TagIDEQ, tag.id, [](const std::string&) { return false; }, ctx_);
      if (!id) return std::unexpected(id.error());
      auto made = tx_.Tag.Create()
                      .SetTagID(*id)
                      .SetCreatedAt(storedTime(tag.createdAt))
                      .SetTagType(tag.type)
                      .SetOfficialName(tag.officialName)
                      .Save(ctx_);
      if (!made) return std::unexpected(made.error());
      key = (*made)->ID;
      if (tag.parent) newParents_.emplace_back(tag.id, *tag.parent);
      ++report.tagsAdded;
    }
    tagKeys_[tag.id] = key;
    return addAliases(key, tag.aliases);
  }

  // The aliases the tag does not have yet, in the export's order.
  store::Result<void> addAliases(int64_t tagKey, const std::vector<std::string>& aliases) {
    if (aliases.empty()) return {};
    auto held = tx_.TagAlias.Query()
                    .Where(store::tagalias::TagIDEQ(tagKey))
                    .Select(std::string(store::tagalias::FieldAlias))
                    .Strings(ctx_);
    if (!held) return std::unexpected(held.error());
    std::set<std::string, std::less<>> names(held->begin(), held->end());
    std::vector<int64_t> added;
    for (const auto& alias : aliases) {
      if (!names.insert(alias).second) continue;
      auto made = tx_.TagAlias.Create().SetAlias(alias).Save(ctx_);
      if (!made) return std::unexpected(made.error());
      added.push_back((*made)->ID);
    }
    if (added.empty()) return {};
    return tx_.Tag.UpdateOneID(tagKey).AddAliasIDs(added).Exec(ctx_);
  }

  // Parents only for tags the import made: a tag already here keeps its place in the tree, so no
  // cycle can form between the two trees.
  store::Result<void> linkParents() {
    for (const auto& [child, parent] : newParents_) {
      auto parentKey = tagKeys_.find(parent);
      if (parentKey == tagKeys_.end()) continue;  // a skipped tag
      auto linked =
          tx_.Tag.UpdateOneID(tagKeys_.at(child)).SetParentID(parentKey->second).Exec(ctx_);
      if (!linked) return linked;
    }
    return {};
  }

  // Illustrations: matched by hash; a new one keeps its identifier unless it is taken (by a record
  // or by a stray image file). Links that exist already are kept as they are.
  store::Result<void> addIllust(const ExportedIllust& illust) {
    auto existing =
        firstID(tx_.Illust.Query().Where(store::illust::Sha1HashEQ(illust.sha1Hash)), ctx_);
    if (!existing) return std::unexpected(existing.error());
    int64_t key;
    if (*existing) {
      key = **existing;
      ++report.illustsMerged;
    } else {
      auto id = freeID(
          tx_.Illust, store::illust::IllustIDEQ, illust.id,
          [this](const std::string& id) { return fs::exists(illustFolder_ / (id + ".webp")); },
          ctx_);
      if (!id) return std::unexpected(id.error());
      auto made = tx_.Illust.Create()
                      .SetIllustID(*id)
                      .SetCreatedAt(storedTime(illust.createdAt))
                      .SetSha1Hash(illust.sha1Hash)
                      .SetOriginalURL(illust.originalURL)
                      .Save(ctx_);
      if (!made) return std::unexpected(made.error());
      key = (*made)->ID;
      images.push_back({illust.id, *id});
      ++report.illustsAdded;
    }
    illustKeys_[illust.id] = key;
    for (const auto& tag : illust.tags) {
      auto tagKey = tagKeys_.find(tag);
      if (tagKey == tagKeys_.end()) continue;  // a skipped tag
      auto added = tx_.Illust.UpdateOneID(key).AddTagIDs({tagKey->second}).Exec(ctx_);
      if (!added) return added;
    }
    return {};
  }

  // Books: matched by name (the first book of that name); their illustrations are added in order.
  store::Result<void> addBook(const ExportedBook& book) {
    auto existing = firstID(tx_.Book.Query()
                                .Where(store::book::BookNameEQ(book.name))
                                .Order(store::Asc(std::string(store::book::FieldID))),
                            ctx_);
    if (!existing) return std::unexpected(existing.error());
    int64_t key;
    if (*existing) {
      key = **existing;
      ++report.booksMerged;
    } else {
      auto id = freeID(
          tx_.Book, store::book::BookIDEQ, book.id, [](const std::string&) { return false; }, ctx_);
      if (!id) return std::unexpected(id.error());
      auto made = tx_.Book.Create()
                      .SetBookID(*id)
                      .SetCreatedAt(storedTime(book.createdAt))
                      .SetBookName(book.name)
                      .Save(ctx_);
      if (!made) return std::unexpected(made.error());
      key = (*made)->ID;
      ++report.booksAdded;
    }
    for (const auto& illust : book.illusts) {
      auto added = tx_.Book.UpdateOneID(key).AddIllustIDs({illustKeys_.at(illust)}).Exec(ctx_);
      if (!added) return added;
    }
    return {};
  }

  store::Tx& tx_;
  const ExportIndex& index_;
  const fs::path& illustFolder_;
  const app::Context& ctx_;
  std::unordered_map<std::string, int64_t> tagKeys_;
  std::vector<std::pair<std::string, std::string>> newParents_;  // exported ids, child and parent
  std::unordered_map<std::string, int64_t> illustKeys_;
  size_t done_ = 0;
};

// The folder data/.import-<id> an import works in, removed when the import ends. One that a stop
// leaves behind is finished or undone at the next start (FinishInterruptedImports).
class StagingFolder {
 public:
  explicit StagingFolder(const app::DataLayout& data)
      : path_(data.root / (std::string(kImportStagingPrefix) + utils::GenerateID())) {}
  ~StagingFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;

  // The reason it cannot be made, or nothing.
  std::string Create() const {
    std::error_code error;
    fs::create_directories(path_, error);
    return error ? "cannot create " + path_.string() + ": " + error.message() : std::string();
  }
  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
};

// Writes the records of the checked export whose archive.json is `jsonFile` and puts its new
// images, waiting in `staging` under their exported names, in place; commits once they are.
std::expected<ImportReport, ImportError> commitImport(
    const app::DataLayout& data, store::Client& client, const fs::path& staging,
    const ExportIndex& index, const fs::path& jsonFile, const app::Context& ctx) {
  auto tx = client.Tx(ctx);
  if (!tx) return failed(ctx.Cancelled() ? "cancelled" : "cannot write: " + tx.error().Message());
  std::string why;
  ImportReport report;
  std::vector<Staged> images;
  {
    Merge merge(**tx, index, data.illusts, ctx);
    why = merge.Run(jsonFile);
    report = std::move(merge.report);
    images = std::move(merge.images);
  }
  // Every new illustration's image goes in place before the records commit, as a registration's
  // does: a stop before the commit leaves images that no record names, which the next start
  // removes by the journal (they are only copies), and a stop after it leaves the import whole.
  // These are renames within data/, seconds even for a large export, so from here the import goes
  // on to the end whatever is cancelled.
  std::vector<fs::path> placed;
  auto undo = [&](std::string reason) {
    (void)(*tx)->Rollback();  // a failed commit has rolled back already
    for (const auto& file : placed) {
      std::error_code kept;  // left for the next start, which removes it by the journal
      fs::remove(file, kept);
    }
    return failed("the import was undone: " + reason);
  };
  if (!why.empty()) return undo(why);
  if (!images.empty()) {
    std::vector<std::string> ids;
    for (const auto& image : images) ids.push_back(image.storedID);
    if (!WriteImportJournal(staging, ids)) return undo("cannot write the import's journal");
  }
  std::error_code error;
  for (const auto& image : images) {
    app::FaultPoint("import-move");
    const fs::path from = staging / (image.exportedID + ".webp");
    const fs::path to = data.illusts / (image.storedID + ".webp");
    // A rename within data/ does not fail for want of space; a copy is the fallback where it
    // fails anyway.
    fs::rename(from, to, error);
    if (error) fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
    if (error) {
      std::error_code ignored;  // a copy cut short
      fs::remove(to, ignored);
      return undo("cannot put " + to.filename().string() + " in place: " + error.message());
    }
    placed.push_back(to);
  }
  if (!placed.empty() && !app::SyncToDisk(data.illusts)) {
    return undo("cannot save the images to disk");
  }
  app::FaultPoint("import-commit");
  // The commit runs whatever is cancelled: the images are in place.
  if (auto committed = (*tx)->Commit(); !committed) return undo(committed.error().Message());
  app::FaultPoint("import-committed");
  // Their thumbnails are made in the background, as for an archive that lacks some.
  if (!images.empty()) utils::RequestThumbnails();
  return report;
}

constexpr std::string_view kUploadName = "upload.zip";

// Writes the upload into `file` as it arrives.
std::expected<void, ImportError> receiveUpload(const fs::path& file, const UploadReader& read,
                                               uint64_t expectedBytes, const app::Context& ctx) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) return failed("cannot create " + file.string());
  std::vector<char> buffer(1 << 20);
  int64_t received = 0;
  TransferProgress().Set("upload", 0, static_cast<int64_t>(expectedBytes));
  while (true) {
    if (ctx.Cancelled()) return failed("cancelled");
    const auto got = read(buffer);
    if (!got) return refused("the upload was cut off");
    if (*got == 0) break;
    if (!out.write(buffer.data(), static_cast<std::streamsize>(*got))) {
      return failed("cannot write " + file.string());
    }
    received += static_cast<int64_t>(*got);
    TransferProgress().Set("upload", received, static_cast<int64_t>(expectedBytes));
    app::FaultPoint("import-upload");
  }
  out.close();
  if (!out) return failed("cannot write " + file.string());
  return {};
}

// The one import that may run at a time, for as long as it lives. The process ends only after
// an import: from the commit's first step on it never stops half way, and before that it stops at
// the next check of `ctx`, its copies removed.
class ImportTurn {
 public:
  explicit ImportTurn(const app::Context& ctx) : hold_(ctx), run_("import") {}
  // Why the import may not run, or nothing.
  std::optional<ImportError> Refusal() const {
    if (!hold_.Held()) return ImportError{false, false, "cancelled"};
    if (!run_.Owned()) return ImportError{false, true, "another export or import is running"};
    return std::nullopt;
  }

 private:
  app::ShutdownHold hold_;
  TransferRun run_;
};

}  // namespace

std::expected<ImportReport, ImportError> ImportArchive(const app::DataLayout& data,
                                                       store::Client& client,
                                                       const fs::path& folder,
                                                       const app::Context& ctx) {
  const ImportTurn turn(ctx);
  if (auto refusal = turn.Refusal()) return std::unexpected(*refusal);
  TransferProgress().Set("check", 0, 0);
  auto index = checkExport(folder);
  if (!index) return refused(index.error());

  // The images are copied next to their destination first: the copy takes long and must not
  // hold the database's write lock.
  const StagingFolder staging(data);
  if (auto why = staging.Create(); !why.empty()) return failed(why);
  std::error_code error;
  int64_t copied = 0;
  for (const auto& illust : index->illusts) {
    if (ctx.Cancelled()) return failed("cancelled");
    const std::string file = illust + ".webp";
    fs::copy_file(folder / file, staging.Path() / file, error);
    // A copy keeps the read-only mark of its source (an export on read-only media, or files
    // marked so by hand). On Windows that mark would keep the staged copy from being removed when
    // the import fails, and the stored image from being deleted later.
    if (!error) {
      fs::permissions(staging.Path() / file, fs::perms::owner_write, fs::perm_options::add, error);
    }
    if (error) return failed("cannot copy " + file + ": " + error.message());
    if (++copied % 256 == 0) TransferProgress().Set("images", copied, index->illusts.size());
  }
  return commitImport(data, client, staging.Path(), *index, folder / kArchiveJson, ctx);
}

std::expected<ImportReport, ImportError> ImportArchiveZip(const app::DataLayout& data,
                                                          store::Client& client,
                                                          const UploadReader& read,
                                                          uint64_t expectedBytes,
                                                          const app::Context& ctx) {
  const ImportTurn turn(ctx);
  if (auto refusal = turn.Refusal()) return std::unexpected(*refusal);
  // The .zip and what it unpacks to go into the staging folder, so the images are already where
  // the import moves them from, and a stop at any point leaves nothing the next start keeps.
  const StagingFolder staging(data);
  if (auto why = staging.Create(); !why.empty()) return failed(why);
  const fs::path zipFile = staging.Path() / kUploadName;
  if (auto received = receiveUpload(zipFile, read, expectedBytes, ctx); !received) {
    return std::unexpected(received.error());
  }
  const auto progress = [](int64_t done, int64_t total) {
    TransferProgress().Set("unpack", done, total);
  };
  if (auto unpacked = UnpackExportZip(zipFile, staging.Path(), progress, ctx); !unpacked) {
    return unpacked.error() == "cancelled" ? failed("cancelled") : refused(unpacked.error());
  }
  std::error_code ignored;  // removed with the folder at the latest
  fs::remove(zipFile, ignored);
  if (!fs::exists(staging.Path() / kArchiveJson)) return refused("the .zip has no archive.json");
  TransferProgress().Set("check", 0, 0);
  auto index = checkExport(staging.Path());
  if (!index) return refused(index.error());
  return commitImport(data, client, staging.Path(), *index, staging.Path() / kArchiveJson, ctx);
}

std::vector<std::string> ListImportFolders(const app::DataLayout& data) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(data.imports, error)) {
    const std::string name = entry.path().filename().string();
    if (utils::IsPlainName(name) && entry.is_directory()) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

utils::WorkProgress CurrentTransferProgress() {
  return TransferProgress().Snapshot();
}

utils::ProgressBoard& TransferProgress() {
  static utils::ProgressBoard board;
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

}  // namespace vistrelle::archive
