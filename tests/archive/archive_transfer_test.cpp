#include "archive/archive_transfer.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "archive/archive_transfer.hpp"
#include "archive/zip_export.hpp"
#include "support/images.hpp"
#include "support/live_archive.hpp"
#include "support/zip_reader.hpp"

namespace vistrelle::testing {
namespace {

namespace fs = std::filesystem;

const archive::Clock::time_point kNow = archive::Clock::from_time_t(1714532400);

std::string ReadText(const fs::path& file) {
  auto bytes = ReadBytes(file);
  return std::string(bytes.begin(), bytes.end());
}

// Every row an import must give back, by public identifiers. Times are compared as the instants
// and offsets the API shows (RFC 3339): a zone's name is kept only when it is the machine's own.
Rows Snapshot(const LiveArchive& archive) {
  Rows all;
  for (const std::string sql :
       {"SELECT tag_id, created_at, tag_type, official_name, (SELECT tag_id FROM tags p WHERE "
        "p.id = t.tag_children) FROM tags t ORDER BY tag_id",
        "SELECT t.tag_id, a.alias FROM tag_alias a JOIN tags t ON t.id = a.tag_aliases ORDER BY "
        "t.tag_id, a.id",
        "SELECT illust_id, created_at, sha1_hash, original_url FROM illusts ORDER BY illust_id",
        "SELECT i.illust_id, t.tag_id FROM illust_tags it JOIN illusts i ON i.id = "
        "it.illust_id JOIN tags t ON t.id = it.tag_id ORDER BY 1, 2",
        "SELECT book_id, created_at, book_name FROM books ORDER BY book_id",
        "SELECT b.book_id, i.illust_id FROM book_illusts bi JOIN books b ON b.id = bi.book_id "
        "JOIN illusts i ON i.id = bi.illust_id ORDER BY b.book_id, bi.rowid"}) {
    const bool timed = sql.find("created_at") != std::string::npos;
    for (auto& row : archive.Select(sql)) {
      if (timed) row[1] = store::FormatRFC3339(*store::ParseDriverTime(row[1]));
      all.push_back(std::move(row));
    }
    all.push_back({"--"});
  }
  return all;
}

// A real WebP of the shared test images, under the name the archive gives it.
void putImage(const std::string& illustID) {
  fs::copy_file(TestdataPath("webp/bug3.webp"), "data/illusts/" + illustID + ".webp",
                fs::copy_options::overwrite_existing);
}

std::shared_ptr<store::Illust> addIllust(LiveArchive& archive, const std::string& id,
                                         int64_t second,
                                         const std::vector<std::shared_ptr<store::Tag>>& tags) {
  putImage(id);
  return MakeIllust(archive.Client(), id, ArchiveTime(second, 250000000), tags);
}

// A small archive with every kind of row and link: a tag tree, aliases, tags on illustrations,
// books whose order differs from the illustrations' own.
void fill(LiveArchive& archive) {
  auto& client = archive.Client();
  auto work = MakeTag(client, "tagWork00001", "Work", "work");
  auto chara = MakeTag(client, "tagChara0001", "Chara <&>", "character", work->ID);
  auto author = MakeTag(client, "tagAuthor001", "Author", "author");
  auto a1 = client.TagAlias.Create().SetAlias("wk").SaveX(app::Context::Background());
  auto a2 = client.TagAlias.Create().SetAlias("作品").SaveX(app::Context::Background());
  client.Tag.UpdateOne(*work).AddAliasIDs({a1->ID, a2->ID}).SaveX(app::Context::Background());
  auto i1 = addIllust(archive, "illustAAAAA1", 1, {work, chara});
  auto i2 = addIllust(archive, "illustBBBBB2", 2, {author});
  auto i3 = addIllust(archive, "illustCCCCC3", 3, {});
  MakeBook(client, "bookAAAAAAA1", "Favourites", {i3, i1});
  MakeBook(client, "bookBBBBBBB2", "", {});
}

// The export of an archive made by fill(), copied to `to`; the archive itself is gone afterwards.
void exportFilledArchive(const fs::path& to) {
  LiveArchive source;
  fill(source);
  auto exported = archive::ExportToFolder(kData, kNow, source.Client(), app::Context::Background());
  ASSERT_TRUE(exported) << exported.error().message;
  fs::copy(exported->path, to);
}

TEST(ArchiveTransferTest, exportThenImportIntoAnEmptyArchiveIsIdentical) {
  Sandbox elsewhere;
  Rows before;
  {
    LiveArchive original;
    fill(original);
    before = Snapshot(original);
    auto exported =
        archive::ExportToFolder(kData, kNow, original.Client(), app::Context::Background());
    ASSERT_TRUE(exported) << exported.error().message;
    EXPECT_EQ(exported->illusts, 3);
    EXPECT_EQ(exported->tags, 3);
    EXPECT_EQ(exported->books, 2);
    EXPECT_TRUE(fs::path(exported->path).is_absolute());
    fs::copy(exported->path, elsewhere.path() / "export");
    // Only what the format names: archive.json and one image per illustration.
    EXPECT_EQ(std::distance(fs::directory_iterator(exported->path), fs::directory_iterator{}), 4);
  }
  const std::string json = ReadText(elsewhere.path() / "export/archive.json");
  EXPECT_EQ(json.rfind(R"({"format": "vistrelle-archive", "version": 1,)", 0), 0u) << json;

  // The same export with its sections in another order, the format's name last and a key of
  // another program's between them: records may name records listed after them.
  auto document = boost::json::parse(json).as_object();
  boost::json::object reordered;
  for (const char* key : {"books", "illusts", "tags", "version"}) reordered[key] = document[key];
  reordered["comment"] = boost::json::parse(R"({"tags": [1, {"id": 2}], "illusts": null})");
  reordered["format"] = document["format"];
  fs::copy(elsewhere.path() / "export", elsewhere.path() / "reordered");
  WriteFileAt(elsewhere.path() / "reordered/archive.json",
              " " + boost::json::serialize(reordered) + "\n\n");

  for (const char* folder : {"export", "reordered"}) {
    SCOPED_TRACE(folder);
    LiveArchive copy;
    auto report = archive::ImportArchive(kData, copy.Client(), elsewhere.path() / folder,
                                         app::Context::Background());
    ASSERT_TRUE(report) << report.error().message;
    EXPECT_EQ(report->tagsAdded, 3);
    EXPECT_EQ(report->illustsAdded, 3);
    EXPECT_EQ(report->booksAdded, 2);
    EXPECT_EQ(report->tagsMerged + report->illustsMerged + report->booksMerged, 0);
    EXPECT_EQ(Snapshot(copy), before);
    for (const std::string id : {"illustAAAAA1", "illustBBBBB2", "illustCCCCC3"}) {
      EXPECT_EQ(ReadBytes("data/illusts/" + id + ".webp"),
                ReadBytes(TestdataPath("webp/bug3.webp")));
      // The exported copies of the shared test image are read-only, as it is; the stored images
      // must not be (Windows would refuse to delete them).
      EXPECT_NE(fs::status("data/illusts/" + id + ".webp").permissions() & fs::perms::owner_write,
                fs::perms::none)
          << id;
    }
    for (const auto& entry : fs::directory_iterator("data")) {
      EXPECT_FALSE(entry.path().filename().string().starts_with(".import")) << entry.path();
    }
    EXPECT_FALSE(archive::CurrentTransferProgress().running);
  }
}

TEST(ArchiveTransferTest, importIntoAFilledArchiveMerges) {
  Sandbox elsewhere;
  ASSERT_NO_FATAL_FAILURE(exportFilledArchive(elsewhere.path() / "export"));
  LiveArchive target;
  auto& client = target.Client();
  auto work = MakeTag(client, "tagMine00001", "Work", "work");  // same name and type
  MakeTag(client, "tagMine00002", "Author", "other");           // same name, other type
  auto mine = addIllust(target, "illustMine01", 10, {});
  // Same hash as the export's illustAAAAA1 (MakeIllust derives it from the identifier).
  auto sameHash = client.Illust.Create()
                      .SetIllustID("illustMine02")
                      .SetCreatedAt(ArchiveTime(11))
                      .SetSha1Hash("sha1-of-illustAAAAA1")
                      .SetOriginalURL("mine")
                      .SaveX(app::Context::Background());
  putImage("illustMine02");
  // An identifier the export uses, on another picture.
  client.Illust.Create()
      .SetIllustID("illustBBBBB2")
      .SetCreatedAt(ArchiveTime(12))
      .SetSha1Hash("another picture")
      .SetOriginalURL("mine")
      .SaveX(app::Context::Background());
  putImage("illustBBBBB2");
  MakeBook(client, "bookMine0001", "Favourites", {mine});

  auto report = archive::ImportArchive(kData, target.Client(), elsewhere.path() / "export",
                                       app::Context::Background());
  ASSERT_TRUE(report) << report.error().message;
  EXPECT_EQ(report->tagsMerged, 1);
  EXPECT_EQ(report->tagsSkipped, 1);
  EXPECT_EQ(report->tagsAdded, 1);  // Chara
  EXPECT_EQ(report->illustsMerged, 1);
  EXPECT_EQ(report->illustsAdded, 2);
  EXPECT_EQ(report->booksMerged, 1);
  EXPECT_EQ(report->booksAdded, 1);
  ASSERT_EQ(report->skipped.size(), 1u);
  EXPECT_NE(report->skipped[0].find("Author"), std::string::npos);

  // The merged tag gained the export's aliases; the new one hangs under it.
  EXPECT_EQ(target.Select("SELECT alias FROM tag_alias WHERE tag_aliases = " +
                          std::to_string(work->ID) + " ORDER BY id"),
            Rows({{"wk"}, {"作品"}}));
  EXPECT_EQ(target.Select("SELECT p.official_name FROM tags t JOIN tags p ON p.id = "
                          "t.tag_children WHERE t.official_name = 'Chara <&>'"),
            Rows({{"Work"}}));
  // The matched illustration keeps its identifier and gains the export's tags.
  EXPECT_EQ(target.Select("SELECT t.official_name FROM illust_tags it JOIN tags t ON t.id = "
                          "it.tag_id WHERE it.illust_id = " +
                          std::to_string(sameHash->ID) + " ORDER BY 1"),
            Rows({{"Chara <&>"}, {"Work"}}));
  // The export's illustBBBBB2 is another picture: it came in under a fresh identifier.
  const auto renamed =
      target.Select("SELECT illust_id FROM illusts WHERE sha1_hash = 'sha1-of-illustBBBBB2'");
  ASSERT_EQ(renamed.size(), 1u);
  EXPECT_NE(renamed[0][0], "illustBBBBB2");
  EXPECT_TRUE(fs::exists("data/illusts/" + renamed[0][0] + ".webp"));
  // The book of the same name gained the export's illustrations after its own, in the export's
  // order (A then C, as the store linked them).
  EXPECT_EQ(target.Select("SELECT i.illust_id FROM book_illusts bi JOIN books b ON b.id = "
                          "bi.book_id JOIN illusts i ON i.id = bi.illust_id WHERE b.book_id = "
                          "'bookMine0001' ORDER BY bi.rowid"),
            Rows({{"illustMine01"}, {"illustMine02"}, {"illustCCCCC3"}}));
}

// Every image file and row of the archive, to show that a refused import wrote nothing.
Rows Everything(const LiveArchive& archive) {
  Rows all = Snapshot(archive);
  for (const auto& entry : fs::recursive_directory_iterator("data")) {
    if (entry.path().filename().string().starts_with("database.sqlite")) continue;
    all.push_back({entry.path().string()});
  }
  return all;
}

TEST(ArchiveTransferTest, damagedOrForeignExportsAreRefusedWithNothingWritten) {
  Sandbox elsewhere;
  const fs::path good = elsewhere.path() / "good";
  {
    LiveArchive source;
    fill(source);
    auto exported =
        archive::ExportToFolder(kData, kNow, source.Client(), app::Context::Background());
    ASSERT_TRUE(exported);
    fs::copy(exported->path, good);
  }
  const std::string json = ReadText(good / "archive.json");
  auto replaced = [&](std::string_view from, std::string_view to) {
    std::string text = json;
    auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
  };
  struct Case {
    std::string name;
    std::optional<std::string> json;  // archive.json's text; nothing: no file
    std::string imageDamage;          // what is done to illustBBBBB2's image, if anything
    std::string reason;               // part of the message
  };
  const std::vector<Case> cases = {
      {"no archive.json", std::nullopt, "", "has no archive.json"},
      {"not JSON", json.substr(0, json.size() / 2), "", "not valid JSON"},
      {"foreign", R"({"format":"other","version":1})", "", "not an export of this program"},
      {"newer version", replaced(R"("version": 1)", R"("version": 2)"), "", "version 2"},
      {"wrong types", replaced(R"("tags": [)", R"("tags": 5, "x": [)"), "", "does not follow"},
      {"a record of the wrong type", replaced(R"("books": [)", R"("books": [7, )"), "",
       "does not follow"},
      {"a field of the wrong type", replaced(R"("tags":["tagAuthor001"])", R"("tags":"x")"), "",
       "does not follow"},
      {"no format", "{}", "", "not an export of this program"},
      {"not an object", "[]", "", "not an export of this program"},
      {"more after the document", json + "{}", "", "extra data"},
      {"path in an identifier", replaced("illustCCCCC3", "../../evil00"), "", "invalid identifier"},
      // Identifiers the images could not be served under.
      {"short illustration identifier", replaced("illustCCCCC3", "illC3"), "",
       "invalid identifier"},
      {"long tag identifier", replaced("tagAuthor001", "tagAuthor0012"), "", "invalid identifier"},
      {"short book identifier", replaced("bookBBBBBBB2", "b"), "", "invalid identifier"},
      {"a key twice in a record",
       replaced(R"("originalURL":)", R"("originalURL":"x","originalURL":)"), "", "does not follow"},
      {"unknown tag", replaced(R"("tags":["tagAuthor001"])", R"("tags":["tagNobody001"])"), "",
       "unknown tag"},
      {"parent cycle", replaced(R"("parent":null)", R"("parent":"tagChara0001")"), "", "cycle"},
      {"repeated hash", replaced("sha1-of-illustBBBBB2", "sha1-of-illustAAAAA1"), "",
       "repeated hash"},
      {"bad time", replaced("2024-05-01T12:00:01.25+09:00", "yesterday"), "", "creation time"},
      {"truncated image", json, "truncated", "missing or damaged"},
      {"zeros behind a sound header", json, "zeros", "missing or damaged"},
      {"random bytes behind a sound header", json, "random", "missing or damaged"},
      {"lossless data zeroed", json, "lossless zeroed", "missing or damaged"},
  };
  // The RIFF container's size stays right in every damage: only decoding can tell.
  auto damage = [](const fs::path& image, const std::string& how) {
    if (how == "truncated") return fs::resize_file(image, 40);
    Bytes bytes = ReadBytes(image);
    size_t kept = 12;  // "RIFF", its size, "WEBP"
    if (how == "lossless zeroed") {
      bytes = ReadBytes(TestdataPath("webp/lossless1.webp"));
      kept = 25;  // and the VP8L chunk's header with the picture's size
    }
    std::mt19937 random(7);
    for (size_t i = kept; i < bytes.size(); ++i) {
      bytes[i] = how == "random" ? static_cast<uint8_t>(random()) : 0;
    }
    fs::remove(image);  // the shared test images are read-only, and so are their copies
    WriteFileAt(image, std::string(bytes.begin(), bytes.end()));
  };
  LiveArchive target;
  MakeTag(target.Client(), "tagMine00001", "Mine");
  addIllust(target, "illustMine01", 10, {});
  const Rows before = Everything(target);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = elsewhere.path() / ("case-" + std::to_string(&c - cases.data()));
    fs::copy(good, folder);
    fs::remove(folder / "archive.json");
    if (c.json) WriteFileAt(folder / "archive.json", *c.json);
    if (!c.imageDamage.empty()) damage(folder / "illustBBBBB2.webp", c.imageDamage);
    auto report =
        archive::ImportArchive(kData, target.Client(), folder, app::Context::Background());
    if (report) {
      ADD_FAILURE() << "imported";  // and the table's other cases still run
      continue;
    }
    EXPECT_TRUE(report.error().refused);
    EXPECT_NE(report.error().message.find(c.reason), std::string::npos) << report.error().message;
    EXPECT_EQ(Everything(target), before);
  }
}

// An export of tags only, each the parent of the next; with `closed` the first hangs under the
// last, so the chain is a cycle.
std::string chainOfTags(int length, bool closed) {
  auto id = [](int i) { return fmt::format("chain{:07d}", i); };
  std::string json = R"({"format": "vistrelle-archive", "version": 1, "tags": [)";
  for (int i = 0; i < length; ++i) {
    const std::string parent = i > 0    ? '"' + id(i - 1) + '"'
                               : closed ? '"' + id(length - 1) + '"'
                                        : "null";
    json += fmt::format(R"({}{{"id":"{}","createdAt":"2024-05-01T12:00:00+09:00","type":"work",)"
                        R"("officialName":"t{}","aliases":[],"parent":{}}})",
                        i > 0 ? "," : "", id(i), i, parent);
  }
  return json + R"(], "illusts": [], "books": []})";
}

TEST(ArchiveTransferTest, aLongChainOfParentsIsCheckedInOneWalkAndACycleIsStillRefused) {
  Sandbox elsewhere;
  constexpr int kLength = 20000;  // walked from every tag to the root: 200 million steps
  WriteFileAt(elsewhere.path() / "chain/archive.json", chainOfTags(kLength, false));
  WriteFileAt(elsewhere.path() / "cycle/archive.json", chainOfTags(kLength, true));
  LiveArchive target;

  auto cycle = archive::ImportArchive(kData, target.Client(), elsewhere.path() / "cycle",
                                      app::Context::Background());
  ASSERT_FALSE(cycle);
  EXPECT_TRUE(cycle.error().refused);
  EXPECT_NE(cycle.error().message.find("cycle"), std::string::npos) << cycle.error().message;
  EXPECT_TRUE(target.Select("SELECT * FROM tags").empty());

  auto chain = archive::ImportArchive(kData, target.Client(), elsewhere.path() / "chain",
                                      app::Context::Background());
  ASSERT_TRUE(chain) << chain.error().message;
  EXPECT_EQ(chain->tagsAdded, kLength);
  EXPECT_EQ(target.Select("SELECT count(*) FROM tags WHERE tag_children IS NULL"), Rows({{"1"}}));
  EXPECT_EQ(target.Select("SELECT p.tag_id FROM tags t JOIN tags p ON p.id = t.tag_children "
                          "WHERE t.tag_id = 'chain0019999'"),
            Rows({{"chain0019998"}}));
}

TEST(ArchiveTransferTest, importFailingInsideTheTransactionLeavesTheArchiveAsItWas) {
  Sandbox elsewhere;
  ASSERT_NO_FATAL_FAILURE(exportFilledArchive(elsewhere.path() / "export"));
  LiveArchive target;
  MakeTag(target.Client(), "tagMine00001", "Mine");
  // The books come last: by then tags and illustrations have been written.
  ExecRawSQL("data/database.sqlite",
             "CREATE TRIGGER no_books BEFORE INSERT ON books BEGIN SELECT RAISE(ABORT, 'disk "
             "full'); END");
  const Rows before = Everything(target);
  auto report = archive::ImportArchive(kData, target.Client(), elsewhere.path() / "export",
                                       app::Context::Background());
  ASSERT_FALSE(report);
  EXPECT_FALSE(report.error().refused);
  EXPECT_NE(report.error().message.find("disk full"), std::string::npos);
  EXPECT_EQ(Everything(target), before);
}

}  // namespace
}  // namespace vistrelle::testing

namespace vistrelle::testing {
namespace {

TEST(ArchiveTransferTest, anExportedImageChangedInPlaceLeavesTheArchivesOwnAlone) {
  LiveArchive archive;
  fill(archive);
  auto exported =
      archive::ExportToFolder(kData, kNow, archive.Client(), app::Context::Background());
  ASSERT_TRUE(exported) << exported.error().message;
  const fs::path copy = fs::path(exported->path) / "illustAAAAA1.webp";
  EXPECT_EQ(ReadBytes(copy), ReadBytes(TestdataPath("webp/bug3.webp")));
  {
    // As an editor saving over the file would: same file, new bytes.
    std::fstream edit(copy, std::ios::in | std::ios::out | std::ios::binary);
    ASSERT_TRUE(edit);
    edit.seekp(100);
    edit.write("edited", 6);
  }
  EXPECT_NE(ReadBytes(copy), ReadBytes(TestdataPath("webp/bug3.webp")));
  EXPECT_EQ(ReadBytes("data/illusts/illustAAAAA1.webp"), ReadBytes(TestdataPath("webp/bug3.webp")));
}

// The page shows where an export stands; one of a few records and images must move too.
TEST(ArchiveTransferTest, progressOfASmallExportMovesWithEachImage) {
  LiveArchive archive;
  fill(archive);
  std::vector<std::string> seen;
  archive::TransferRun run("export");  // as the download holds it
  auto zipped = archive::ExportToZip(
      kData,
      [&](std::string_view) {
        const auto now = archive::CurrentTransferProgress();
        const std::string step = fmt::format("{} {}/{}", now.phase, now.done, now.total);
        if (seen.empty() || seen.back() != step) seen.push_back(step);
        return true;
      },
      kNow, archive.Client(), app::Context::Background());
  ASSERT_TRUE(zipped) << zipped.error();
  // archive.json goes out in one piece at its end; then each image in turn.
  EXPECT_EQ(seen, (std::vector<std::string>{" 0/0", "books 2/2", "images 0/3", "images 1/3",
                                            "images 2/3", "images 3/3"}));
}

TEST(ArchiveTransferTest, zipHoldsWhatTheFolderExportHolds) {
  LiveArchive archive;
  fill(archive);
  std::string zip;
  size_t writes = 0;
  auto zipped = archive::ExportToZip(
      kData,
      [&](std::string_view piece) {
        zip += piece;
        ++writes;
        return true;
      },
      kNow, archive.Client(), app::Context::Background());
  ASSERT_TRUE(zipped) << zipped.error();
  auto folder = archive::ExportToFolder(kData, kNow, archive.Client(), app::Context::Background());
  ASSERT_TRUE(folder);

  const auto entries = ReadZip(zip);
  ASSERT_EQ(entries.size(), 4u);
  for (const auto& entry : fs::directory_iterator(folder->path)) {
    const std::string name = entry.path().filename().string();
    ASSERT_TRUE(entries.contains(name)) << name;
    EXPECT_EQ(entries.at(name), ReadText(entry.path())) << name;
  }
  EXPECT_GT(writes, 4u);  // sent as it was made, not gathered first

  // A client that leaves stops the export.
  size_t accepted = 0;
  auto cut = archive::ExportToZip(
      kData, [&](std::string_view) { return ++accepted < 3; }, kNow, archive.Client(),
      app::Context::Background());
  EXPECT_FALSE(cut);
  EXPECT_EQ(accepted, 3u);
}

}  // namespace
}  // namespace vistrelle::testing

namespace vistrelle::testing {
namespace {

// Keeps archive.json in memory and the names of the images, and lets a test act on each piece of
// JSON as it arrives.
struct MemorySink : archive::ExportSink {
  std::string json;
  std::vector<std::string> images;
  std::function<void()> onJson;
  std::function<void()> onImage;
  bool BeginJson() override { return true; }
  bool Json(std::string_view piece) override {
    json += piece;
    if (onJson) onJson();
    return true;
  }
  bool EndJson() override { return true; }
  bool Image(const std::string& illustID, const fs::path&) override {
    images.push_back(illustID);
    if (onImage) onImage();
    return true;
  }
};

// More tags and illustrations than one read of the export holds, so that every list crosses the
// boundaries between reads.
constexpr int kManyRecords = 1100;

// A large archive whose links are not in key order: a tag whose parent comes after it, aliases
// made in the reverse of their names' order, illustrations sharing tags given in opposite orders,
// books sharing pages added in opposite orders.
void fillMany(LiveArchive& archive) {
  auto& client = archive.Client();
  const auto& ctx = app::Context::Background();
  std::vector<int> numbers(kManyRecords);
  std::iota(numbers.begin(), numbers.end(), 0);
  auto tags = client.Tag
                  .MapCreateBulk(numbers,
                                 [](store::TagCreate& c, size_t, int i) {
                                   c.SetTagID(fmt::format("tag{:09}", i))
                                       .SetCreatedAt(ArchiveTime(i, i * 1000))
                                       .SetTagType(i % 3 == 0 ? "work" : "character")
                                       .SetOfficialName(fmt::format("Tag \"{}\" <&>", i));
                                 })
                  .SaveX(ctx);
  auto illusts = client.Illust
                     .MapCreateBulk(numbers,
                                    [](store::IllustCreate& c, size_t, int i) {
                                      const std::string id = fmt::format("illust{:06}", i);
                                      WriteFileAt("data/illusts/" + id + ".webp", "image of " + id);
                                      c.SetIllustID(id)
                                          .SetCreatedAt(ArchiveTime(i))
                                          .SetSha1Hash("sha1-of-" + id)
                                          .SetOriginalURL("https://example.com/" + id);
                                    })
                     .SaveX(ctx);
  client.Tag.UpdateOne(*tags[0]).SetParentID(tags[kManyRecords - 1]->ID).SaveX(ctx);
  client.Tag.UpdateOne(*tags[7]).SetParentID(tags[600]->ID).SaveX(ctx);
  for (const char* alias : {"zz", "mm", "aa"}) {
    auto a = client.TagAlias.Create().SetAlias(alias).SaveX(ctx);
    client.Tag.UpdateOne(*tags[700]).AddAliasIDs({a->ID}).SaveX(ctx);
  }
  // Each call adds one link: the links' order is the calls' order.
  auto link = [&](int illust, std::vector<int> tagNumbers) {
    for (int t : tagNumbers) {
      client.Illust.UpdateOne(*illusts[illust]).AddTagIDs({tags[t]->ID}).SaveX(ctx);
    }
  };
  link(0, {900, 3, 650});
  link(1, {3, 900});
  link(2, {650, 3});
  link(800, {1, 1099, 0});
  auto book = [&](const std::string& id, std::vector<int> pages) {
    auto made = MakeBook(client, id, "Book " + id);
    for (int p : pages) client.Book.UpdateOne(*made).AddIllustIDs({illusts[p]->ID}).SaveX(ctx);
  };
  book("bookAAAAAAA1", {800, 2, 1000, 5});
  book("bookBBBBBBB2", {5, 800, 2});
}

std::string exportedTime(const std::string& stored) {
  return store::FormatRFC3339(*store::ParseDriverTime(stored));
}

// The first column of each row of `sql`, for the row key `key` bound in place of "?".
boost::json::array column(const LiveArchive& archive, const std::string& sql,
                          const std::string& key) {
  boost::json::array out;
  std::string bound = sql;
  bound.replace(bound.find('?'), 1, key);
  for (const auto& row : archive.Select(bound)) out.emplace_back(row[0]);
  return out;
}

// archive.json's three lists as the records give them: rows by key, aliases by key, an
// illustration's tags and a book's pages in the order they were linked.
boost::json::object expectedLists(const LiveArchive& archive) {
  boost::json::object lists;
  boost::json::array tags;
  for (const auto& row :
       archive.Select("SELECT t.id, t.tag_id, t.created_at, t.tag_type, t.official_name, "
                      "ifnull(p.tag_id, '') FROM tags t LEFT JOIN tags p ON p.id = "
                      "t.tag_children ORDER BY t.id")) {
    boost::json::object tag{{"id", row[1]},
                            {"createdAt", exportedTime(row[2])},
                            {"type", row[3]},
                            {"officialName", row[4]}};
    tag["aliases"] =
        column(archive, "SELECT alias FROM tag_alias WHERE tag_aliases = ? ORDER BY id", row[0]);
    tag["parent"] = row[5].empty() ? boost::json::value(nullptr) : boost::json::value(row[5]);
    tags.push_back(std::move(tag));
  }
  boost::json::array illusts;
  for (const auto& row : archive.Select(
           "SELECT id, illust_id, created_at, original_url, sha1_hash FROM illusts ORDER BY id")) {
    illusts.push_back(boost::json::object{
        {"id", row[1]},
        {"createdAt", exportedTime(row[2])},
        {"originalURL", row[3]},
        {"sha1Hash", row[4]},
        {"tags", column(archive,
                        "SELECT t.tag_id FROM illust_tags it JOIN tags t ON t.id = it.tag_id WHERE "
                        "it.illust_id = ? ORDER BY it.rowid",
                        row[0])}});
  }
  boost::json::array books;
  for (const auto& row :
       archive.Select("SELECT id, book_id, book_name, created_at FROM books ORDER BY id")) {
    books.push_back(boost::json::object{
        {"id", row[1]},
        {"name", row[2]},
        {"createdAt", exportedTime(row[3])},
        {"illusts", column(archive,
                           "SELECT i.illust_id FROM book_illusts bi JOIN illusts i ON i.id = "
                           "bi.illust_id WHERE bi.book_id = ? ORDER BY bi.rowid",
                           row[0])}});
  }
  lists["tags"] = std::move(tags);
  lists["illusts"] = std::move(illusts);
  lists["books"] = std::move(books);
  return lists;
}

TEST(ArchiveTransferTest, aLargeArchiveIsExportedInKeyOrderWithItsLinksInTheirOwnOrder) {
  LiveArchive archive;
  fillMany(archive);
  MemorySink sink;
  auto exported = archive::ExportArchive(kData, sink, archive.Client(), app::Context::Background());
  ASSERT_TRUE(exported) << exported.error();
  EXPECT_EQ(exported->tags, kManyRecords);
  EXPECT_EQ(exported->illusts, kManyRecords);
  EXPECT_EQ(exported->books, 2);

  const auto document = boost::json::parse(sink.json).as_object();
  const auto expected = expectedLists(archive);
  for (const char* key : {"tags", "illusts", "books"}) {
    EXPECT_EQ(document.at(key), expected.at(key)) << key;
  }
  // The fixture's own orders, as a reader would check them by eye.
  const auto& illusts = document.at("illusts").as_array();
  EXPECT_EQ(illusts[0].at("tags"),
            boost::json::parse(R"(["tag000000900", "tag000000003", "tag000000650"])"));
  EXPECT_EQ(illusts[1].at("tags"), boost::json::parse(R"(["tag000000003", "tag000000900"])"));
  EXPECT_EQ(document.at("books").as_array()[1].at("illusts"),
            boost::json::parse(R"(["illust000005", "illust000800", "illust000002"])"));
  EXPECT_EQ(document.at("tags").as_array()[700].at("aliases"),
            boost::json::parse(R"(["zz", "mm", "aa"])"));
  EXPECT_EQ(document.at("tags").as_array()[0].at("parent"), "tag000001099");

  std::vector<std::string> images;
  for (const auto& illust : illusts) images.emplace_back(illust.at("id").as_string());
  EXPECT_EQ(sink.images, images);
}

// What is written while an export runs is not in it, in part or whole, and the writer is not held
// up by it; what is deleted meanwhile is exported whole, links included.
TEST(ArchiveTransferTest, anExportIsTheArchiveAsItWasWhenItBegan) {
  LiveArchive archive;
  fillMany(archive);
  const auto before = expectedLists(archive);
  MemorySink sink;
  bool written = false;
  sink.onJson = [&] {
    // Once the first tags are out: a tag and an illustration after every key read so far, and
    // the removal of one already listed and one still to come.
    if (written || sink.json.find("tag000000001") == std::string::npos) return;
    written = true;
    auto& client = archive.Client();
    const auto& ctx = app::Context::Background();
    auto late = MakeTag(client, "tagLate00001", "Late");
    MakeIllust(client, "illustLate01", ArchiveTime(0), {late});
    client.Tag.Delete().Where(store::tag::TagIDEQ("tag000000001")).ExecX(ctx);
    client.Illust.Delete().Where(store::illust::IllustIDEQ("illust001000")).ExecX(ctx);
  };
  auto exported = archive::ExportArchive(kData, sink, archive.Client(), app::Context::Background());
  ASSERT_TRUE(exported) << exported.error();
  ASSERT_TRUE(written);
  const auto document = boost::json::parse(sink.json).as_object();
  for (const char* key : {"tags", "illusts", "books"}) {
    EXPECT_EQ(document.at(key), before.at(key)) << key;
  }
  EXPECT_EQ(sink.images.size(), static_cast<size_t>(kManyRecords));
  EXPECT_EQ(sink.images.back(), "illust001099");
  EXPECT_EQ(archive.Select("SELECT count(*) FROM illusts WHERE illust_id = 'illustLate01'"),
            Rows({{"1"}}));
}

TEST(ArchiveTransferTest, aCancelledExportStopsWhereItIs) {
  LiveArchive archive;
  fillMany(archive);
  for (bool duringImages : {false, true}) {
    SCOPED_TRACE(duringImages ? "during the images" : "during archive.json");
    app::Context ctx;
    MemorySink sink;
    size_t pieces = 0;
    sink.onJson = [&] {
      if (++pieces == 10 && !duringImages) ctx.Cancel();
    };
    sink.onImage = [&] {
      if (sink.images.size() == 3 && duringImages) ctx.Cancel();
    };
    auto exported = archive::ExportArchive(kData, sink, archive.Client(), ctx);
    ASSERT_FALSE(exported);
    EXPECT_EQ(exported.error(), "cancelled");
    // Nothing after the record or image in hand.
    if (duringImages) {
      EXPECT_EQ(sink.images.size(), 3u);
    } else {
      EXPECT_LE(pieces, 11u);
      EXPECT_TRUE(sink.images.empty());
    }
  }
  // The export's transaction has ended: the next export reads the archive as it is now.
  MakeTag(archive.Client(), "tagAfter0001", "After");
  MemorySink sink;
  auto exported = archive::ExportArchive(kData, sink, archive.Client(), app::Context::Background());
  ASSERT_TRUE(exported) << exported.error();
  EXPECT_EQ(exported->tags, kManyRecords + 1);
}

// The import writes through the live store: the stored times are the text the store writes for
// them, and what the store answered before the import (its kept counts) follows it at once.
TEST(ArchiveTransferTest, importedRecordsAreTheStoresOwnAtOnce) {
  Sandbox elsewhere;
  ASSERT_NO_FATAL_FAILURE(exportFilledArchive(elsewhere.path() / "export"));
  // One time in the machine's own offset: it is stored with the zone's name, as the program's own
  // times are; the others keep the exported offset (+09:00 here).
  const store::Time local = store::Time::Local(1714532400, 0);
  if (local.OffsetSeconds() == 9 * 3600) GTEST_SKIP() << "the exported offset is the machine's own";
  const fs::path json = elsewhere.path() / "export/archive.json";
  std::string text = ReadText(json);
  const std::string authorTime = R"("2024-05-01T12:00:00+09:00","type":"author")";
  const size_t at = text.find(authorTime);
  ASSERT_NE(at, std::string::npos) << text;
  text.replace(at, authorTime.size(), "\"" + store::FormatRFC3339(local) + R"(","type":"author")");
  WriteFileAt(json, text);

  LiveArchive target;
  auto& client = target.Client();
  const app::Context& ctx = app::Context::Background();
  const auto workIllusts = [&] {
    return client.Tag.Query().Where(store::tag::TagIDEQ("tagWork00001")).CountLinks("illusts", ctx);
  };
  EXPECT_EQ(client.Illust.Query().Count(ctx), 0);
  EXPECT_EQ(workIllusts(), 0);

  auto report = archive::ImportArchive(kData, client, elsewhere.path() / "export", ctx);
  ASSERT_TRUE(report) << report.error().message;
  EXPECT_EQ(target.Select("SELECT created_at FROM illusts WHERE illust_id = 'illustAAAAA1'"),
            Rows({{"2024-05-01 12:00:01.25 +0900 +0900"}}));
  EXPECT_EQ(target.Select("SELECT created_at FROM tags WHERE tag_id = 'tagAuthor001'"),
            Rows({{store::FormatDriverTime(local)}}));

  EXPECT_EQ(client.Illust.Query().Count(ctx), 3);
  EXPECT_EQ(workIllusts(), 1);
  auto work = client.Tag.Query().Where(store::tag::TagIDEQ("tagWork00001")).WithAliases().Only(ctx);
  ASSERT_TRUE(work) << work.error().Message();
  EXPECT_EQ((*work)->Edges.Aliases.size(), 2u);
}

// Cancelled while its records are written (here by a hook of the store, on its second tag), the
// import stops with nothing of it kept: no record, no image.
TEST(ArchiveTransferTest, anImportCancelledInsideItsTransactionLeavesNothing) {
  Sandbox elsewhere;
  ASSERT_NO_FATAL_FAILURE(exportFilledArchive(elsewhere.path() / "export"));
  LiveArchive target;
  target.AddIllust("illustMINE01");
  const Rows before = target.Select("SELECT * FROM illusts");
  app::Context ctx;
  int tags = 0;
  target.Client().Tag.Use({[&](store::Mutator next) -> store::Mutator {
    return [&, next](const app::Context& c, store::Mutation& m) {
      if (m.Op() == store::Operation::Create && ++tags == 2) ctx.Cancel();
      return next(c, m);
    };
  }});
  auto report = archive::ImportArchive(kData, target.Client(), elsewhere.path() / "export", ctx);
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().message, "the import was undone: cancelled");
  EXPECT_EQ(tags, 2);
  EXPECT_EQ(target.Select("SELECT * FROM illusts"), before);
  EXPECT_TRUE(target.Select("SELECT * FROM tags").empty());
  EXPECT_TRUE(target.Select("SELECT * FROM tag_alias").empty());
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator("data/illusts")) {
    files.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(files, std::vector<std::string>{"illustMINE01.webp"});
}

}  // namespace
}  // namespace vistrelle::testing
