#include "utils/archive_transfer.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "support/images.hpp"
#include "support/live_archive.hpp"
#include "support/zip_reader.hpp"
#include "utils/zip_export.hpp"

namespace vistrelle::testing {
namespace {

namespace fs = std::filesystem;

const utils::Clock::time_point kNow = utils::Clock::from_time_t(1714532400);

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

TEST(ArchiveTransferTest, exportThenImportIntoAnEmptyArchiveIsIdentical) {
  Sandbox elsewhere;
  Rows before;
  {
    LiveArchive original;
    fill(original);
    before = Snapshot(original);
    auto exported = utils::ExportToFolder(kNow, app::Context::Background());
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
    auto report = utils::ImportArchive(elsewhere.path() / folder, app::Context::Background());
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
    EXPECT_FALSE(utils::CurrentTransferProgress().running);
  }
}

TEST(ArchiveTransferTest, importIntoAFilledArchiveMerges) {
  Sandbox elsewhere;
  {
    LiveArchive source;
    fill(source);
    auto exported = utils::ExportToFolder(kNow, app::Context::Background());
    ASSERT_TRUE(exported) << exported.error().message;
    fs::copy(exported->path, elsewhere.path() / "export");
  }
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

  auto report = utils::ImportArchive(elsewhere.path() / "export", app::Context::Background());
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
    auto exported = utils::ExportToFolder(kNow, app::Context::Background());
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
    std::string damagedImage;         // an image cut short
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
      {"unknown tag", replaced(R"("tags":["tagAuthor001"])", R"("tags":["tagNobody001"])"), "",
       "unknown tag"},
      {"parent cycle", replaced(R"("parent":null)", R"("parent":"tagChara0001")"), "", "cycle"},
      {"repeated hash", replaced("sha1-of-illustBBBBB2", "sha1-of-illustAAAAA1"), "",
       "repeated hash"},
      {"bad time", replaced("2024-05-01T12:00:01.25+09:00", "yesterday"), "", "creation time"},
      {"truncated image", json, "illustBBBBB2", "missing or damaged"},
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
    if (!c.damagedImage.empty()) {
      fs::resize_file(folder / (c.damagedImage + ".webp"), 40);
    }
    auto report = utils::ImportArchive(folder, app::Context::Background());
    ASSERT_FALSE(report);
    EXPECT_TRUE(report.error().refused);
    EXPECT_NE(report.error().message.find(c.reason), std::string::npos) << report.error().message;
    EXPECT_EQ(Everything(target), before);
  }
}

TEST(ArchiveTransferTest, importFailingInsideTheTransactionLeavesTheArchiveAsItWas) {
  Sandbox elsewhere;
  {
    LiveArchive source;
    fill(source);
    auto exported = utils::ExportToFolder(kNow, app::Context::Background());
    ASSERT_TRUE(exported);
    fs::copy(exported->path, elsewhere.path() / "export");
  }
  LiveArchive target;
  MakeTag(target.Client(), "tagMine00001", "Mine");
  // The books come last: by then tags and illustrations have been written.
  ExecRawSQL("data/database.sqlite",
             "CREATE TRIGGER no_books BEFORE INSERT ON books BEGIN SELECT RAISE(ABORT, 'disk "
             "full'); END");
  const Rows before = Everything(target);
  auto report = utils::ImportArchive(elsewhere.path() / "export", app::Context::Background());
  ASSERT_FALSE(report);
  EXPECT_FALSE(report.error().refused);
  EXPECT_NE(report.error().message.find("disk full"), std::string::npos);
  EXPECT_EQ(Everything(target), before);
}

}  // namespace
}  // namespace vistrelle::testing

namespace vistrelle::testing {
namespace {

TEST(ArchiveTransferTest, zipHoldsWhatTheFolderExportHolds) {
  LiveArchive archive;
  fill(archive);
  std::string zip;
  size_t writes = 0;
  auto zipped = utils::ExportToZip(
      [&](std::string_view piece) {
        zip += piece;
        ++writes;
        return true;
      },
      kNow, app::Context::Background());
  ASSERT_TRUE(zipped) << zipped.error();
  auto folder = utils::ExportToFolder(kNow, app::Context::Background());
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
  auto cut = utils::ExportToZip([&](std::string_view) { return ++accepted < 3; }, kNow,
                                app::Context::Background());
  EXPECT_FALSE(cut);
  EXPECT_EQ(accepted, 3u);
}

}  // namespace
}  // namespace vistrelle::testing
