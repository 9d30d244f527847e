// The import of an export's .zip as it is uploaded: the program's own .zip and one packed again
// by another tool come in like the folder, and damaged or hostile ones are refused with nothing
// written and nothing left in data/.

#include "archive/zip_import.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "archive/archive_transfer.hpp"
#include "archive/zip_export.hpp"
#include "support/images.hpp"
#include "support/live_archive.hpp"
#include "support/zip_reader.hpp"
#include "support/zip_writer.hpp"

namespace vistrelle::testing {
namespace zip_import {
namespace {

namespace fs = std::filesystem;

const archive::Clock::time_point kExportTime = archive::Clock::from_time_t(1714532400);
// The index ties everything together: image i is stored as illustZIP00i.webp and later compared
// with the same test file. They are real pictures because an import refuses an image that is
// damaged.
const std::vector<std::string> kImages = {"webp/lossless1.webp", "webp/lossless2.webp",
                                          "webp/bug3.webp"};

std::string fileText(const fs::path& file) {
  const auto bytes = ReadBytes(file);
  return std::string(bytes.begin(), bytes.end());
}

// The program's own .zip of three illustrations with real images, a tag and a book.
std::string exportedZip() {
  LiveArchive source;
  auto& client = source.Client();
  auto tag = MakeTag(client, "tagWork00001", "Work", "work");
  std::vector<std::shared_ptr<store::Illust>> illusts;
  for (size_t i = 0; i < kImages.size(); ++i) {
    const std::string id = "illustZIP00" + std::to_string(i);
    fs::copy_file(TestdataPath(kImages[i]), "data/illusts/" + id + ".webp");
    // All three carry the one tag, which gives the three illust_tags rows checked after an import.
    illusts.push_back(MakeIllust(client, id, ArchiveTime(static_cast<int64_t>(i)), {tag}));
  }
  MakeBook(client, "bookZIP00001", "Zipped", {illusts[2], illusts[0]});
  std::string zip;
  // The comma operator appends the piece and then returns true to the exporter.
  auto zipped = archive::ExportToZip(
      kData, [&](std::string_view piece) { return zip += piece, true; }, kExportTime,
      source.Client(), app::Context::Background());
  // ASSERT macros work only in functions that return void, so a failed export is thrown instead.
  if (!zipped) throw std::runtime_error(zipped.error());
  return zip;
}

// An upload of `body` arriving in pieces of `piece` bytes, cut off after `cutAt` bytes if given.
archive::UploadReader uploadOf(std::string body, size_t piece = 7000,
                               std::optional<size_t> cutAt = std::nullopt) {
  // The lambda is not mutable and its captures are const, so the position sits behind a pointer.
  // Copies of the reader share it and go on from the same byte.
  auto at = std::make_shared<size_t>(0);
  return [body = std::move(body), piece, cutAt, at](std::span<char> into) -> std::optional<size_t> {
    // Checked only between pieces, so the cut falls on the first piece boundary at or past cutAt.
    // With pieces of 7000 and cutAt 10000, a reader with enough room gets 14000 bytes and then
    // nullopt.
    if (cutAt && *at >= *cutAt) return std::nullopt;
    // At the end of the body the last term is 0, so the reader returns 0: the end of the upload,
    // as opposed to nullopt for a broken one.
    const size_t n = std::min({into.size(), piece, body.size() - *at});
    std::copy_n(body.data() + *at, n, into.data());
    *at += n;
    return n;
  };
}

std::vector<std::string> dataEntries() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator("data")) {
    names.push_back(entry.path().filename().string());
  }
  // Directory order is unspecified, so two listings can be compared only once sorted.
  std::sort(names.begin(), names.end());
  return names;
}

// What an import's work leaves in data/ while it runs: its staging folder.
std::vector<std::string> hiddenDataEntries() {
  auto names = dataEntries();
  // Keeps just the names that start with a dot. A successful import may change the other entries.
  std::erase_if(names, [](const std::string& name) { return !name.starts_with('.'); });
  return names;
}

class ZipImportTest : public ::testing::Test {
 protected:
  // The export is built once for the suite and then only read. Tests change copies of its entries,
  // never these two objects.
  static void SetUpTestSuite() {
    zip_ = new std::string(exportedZip());
    entries_ = new std::map<std::string, std::string>(ReadZip(*zip_));
  }
  static void TearDownTestSuite() {
    delete zip_;
    delete entries_;
  }

  // The export's entries as parts of a .zip of our own making, named `prefix` + their name.
  static std::vector<ZipPart> parts(const std::string& prefix = "", uint16_t method = 0) {
    std::vector<ZipPart> all;
    // The map yields entries in name order, so all[0] in the cases below is the lowest name. Each
    // call returns fresh copies that a case may alter.
    for (const auto& [name, data] : *entries_) all.push_back({prefix + name, data, method});
    return all;
  }

  static std::string* zip_;
  static std::map<std::string, std::string>* entries_;
};

std::string* ZipImportTest::zip_ = nullptr;
std::map<std::string, std::string>* ZipImportTest::entries_ = nullptr;

TEST_F(ZipImportTest, theProgramsOwnZipAndOnePackedAgainComeInWhole) {
  // What `zip -r` makes of the unpacked export: deflated, under the export's folder, with the
  // folder's own entry; what a Mac adds beside it is passed over.
  std::vector<ZipPart> repacked = {{"vistrelle-2024/", ""}};
  // Method 8 is deflate, while the default 0 stores the data as it is.
  for (auto& part : parts("vistrelle-2024/", 8)) repacked.push_back(part);
  // This one lies outside the export's folder and .DS_Store lies inside it, so both places are
  // covered.
  repacked.push_back({"__MACOSX/vistrelle-2024/._archive.json", "resource fork"});
  repacked.push_back({"vistrelle-2024/.DS_Store", "finder"});
  const std::map<std::string, std::string> zips = {{"own", *zip_},
                                                   {"repacked", WriteZip(repacked)}};
  for (const auto& [kind, zip] : zips) {
    SCOPED_TRACE(kind);
    // A new target for each .zip, or the second import would meet the illustrations of the first.
    LiveArchive target;
    auto report = archive::ImportArchiveZip(kData, target.Client(), uploadOf(zip), zip.size(),
                                            app::Context::Background());
    ASSERT_TRUE(report) << report.error().message;
    EXPECT_EQ(report->illustsAdded, 3);
    EXPECT_EQ(report->tagsAdded, 1);
    EXPECT_EQ(report->booksAdded, 1);
    for (size_t i = 0; i < kImages.size(); ++i) {
      const std::string file = "illustZIP00" + std::to_string(i) + ".webp";
      // Compared byte for byte with the test file, so export and import together may not re-encode
      // the image.
      EXPECT_EQ(fileText("data/illusts/" + file), fileText(TestdataPath(kImages[i]))) << file;
    }
    EXPECT_EQ(target.Select("SELECT count(*) FROM illust_tags"), Rows{{"3"}});
    // Only hidden names are checked, because a successful import rightly adds to the rest of
    // data/.
    EXPECT_EQ(hiddenDataEntries(), std::vector<std::string>{})
        << "the upload and its unpacked files are gone";
  }
}

TEST_F(ZipImportTest, damagedOrHostileZipsAreRefusedWithNothingWritten) {
  // Every case starts from the intact entries and changes one thing, so its refusal can be traced
  // to that change.
  auto with = [&](const std::function<void(std::vector<ZipPart>&)>& change) {
    auto all = parts();
    change(all);
    return WriteZip(all);
  };
  // Returns a reference into the vector, valid only until the vector grows. A wrong name throws,
  // so a case cannot quietly test an unchanged .zip.
  auto entry = [](std::vector<ZipPart>& all, const std::string& name) -> ZipPart& {
    for (auto& part : all) {
      if (part.name == name) return part;
    }
    throw std::runtime_error("no entry " + name);
  };
  const std::string image = "illustZIP001.webp";
  auto damagedImage = entries_->at(image);
  // XOR with a value other than zero always changes the byte, and the length stays the same.
  damagedImage[damagedImage.size() / 2] ^= 0x55;
  struct Case {
    std::string name;
    std::string zip;
    // Matched as a substring, so a case that is refused for some other reason still fails the
    // test.
    std::string reason;  // part of the message
    // Set only by the case whose upload breaks off; the other bodies arrive to their end.
    std::optional<size_t> cutAt = std::nullopt;
  };
  const std::vector<Case> cases = {
      {"a parent step", with([](auto& all) { all[0].name = "../archive.json"; }),
       "names a place outside the export"},
      {"a parent step inside", with([](auto& all) { all[0].name = "x/../archive.json"; }),
       "names a place outside the export"},
      {"an absolute name", with([](auto& all) { all[0].name = "/archive.json"; }),
       "names a place outside the export"},
      {"a backslash", with([](auto& all) { all[0].name = "x\\archive.json"; }),
       "names a place outside the export"},
      {"a drive letter", with([](auto& all) { all[0].name = "C:archive.json"; }),
       "names a place outside the export"},
      {"a file of another kind", with([](auto& all) {
         all.push_back({"notes.txt", "hello"});
       }),
       "\"notes.txt\" is not part of an export"},
      {"an image of another name", with([](auto& all) {
         // The name ends in .webp, so the ending alone must not let it pass: the parent steps have
         // to be noticed.
         all.push_back({"../../x.webp.webp", "x"});
       }),
       "outside the export"},
      {"two folders deep", with([](auto& all) {
         // One enclosing folder is accepted, as the repacked .zip shows; a second level is not.
         for (auto& part : all) part.name = "a/b/" + part.name;
       }),
       "is not part of an export"},
      {"two folders side by side", with([](auto& all) { all[0].name = "a/" + all[0].name; }),
       "is not part of an export"},
      {"an entry twice", with([&](auto& all) { all.push_back(entry(all, image)); }),
       "is there twice"},
      {"a size larger than the data", with([&](auto& all) {
         auto& part = entry(all, image);
         // Both sizes agree with each other and are wrong together, so only the data that really
         // follows gives them away.
         part.size = part.packedSize = static_cast<uint32_t>(part.data.size() + 5000);
       }),
       "sizes that do not match"},
      {"stored sizes that differ", with([&](auto& all) { entry(all, image).size = 10; }),
       "sizes that do not match"},
      {"deflated, more than recorded", with([&](auto& all) {
         auto& part = entry(all, "archive.json");
         part.method = 8;
         // The entry unpacks to one byte more than it records. The next case records one byte more
         // than it unpacks to, so both sides of the exact size are tried.
         part.size = static_cast<uint32_t>(part.data.size() - 1);
       }),
       "sizes that do not match"},
      {"deflated, less than recorded", with([&](auto& all) {
         auto& part = entry(all, "archive.json");
         part.method = 8;
         part.size = static_cast<uint32_t>(part.data.size() + 1);
       }),
       "sizes that do not match"},
      {"a wrong checksum", with([&](auto& all) { entry(all, image).crc = 12345; }),
       "checksum does not match"},
      {"another compression", with([&](auto& all) { entry(all, image).method = 12; }),
       "compressed by a method"},
      {"encrypted", with([&](auto& all) { entry(all, image).flags = 1; }), "is encrypted"},
      {"cut in half", zip_->substr(0, zip_->size() / 2), "incomplete"},
      {"the last byte missing", zip_->substr(0, zip_->size() - 1), "incomplete"},
      {"not a .zip", "hello", "incomplete"},
      {"the upload cut off", *zip_, "the upload was cut off", zip_->size() / 2},
      {"no archive.json", with([](auto& all) {
         std::erase_if(all, [](auto& p) { return p.name == "archive.json"; });
       }),
       "the .zip has no archive.json"},
      {"a damaged image", with([&](auto& all) { entry(all, image).data = damagedImage; }),
       "\"illustZIP001\": its image is missing or damaged"},
  };
  LiveArchive target;
  // A record of the target's own, which must be the only one left after every refusal.
  MakeIllust(target.Client(), "illustMINE01", ArchiveTime(0));
  // Taken once, after the target is set up. All cases share this target, so anything one of them
  // left in data/ would show in its own comparison.
  const auto before = dataEntries();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The declared size is that of the case's whole body. For the broken upload it promises more
    // than arrives, while a .zip cut in half arrives in full and is incomplete in itself.
    auto report = archive::ImportArchiveZip(kData, target.Client(), uploadOf(c.zip, 7000, c.cutAt),
                                            c.zip.size(), app::Context::Background());
    ASSERT_FALSE(report);
    EXPECT_TRUE(report.error().refused);
    EXPECT_NE(report.error().message.find(c.reason), std::string::npos) << report.error().message;
    EXPECT_EQ(target.Select("SELECT illust_id FROM illusts"), Rows{{"illustMINE01"}});
    EXPECT_EQ(dataEntries(), before);
    // Two steps up from a staging folder in data/ is the working directory, where the entry named
    // "../../x.webp.webp" would have landed.
    EXPECT_FALSE(fs::exists("x.webp.webp"));
  }
}

}  // namespace
}  // namespace zip_import
}  // namespace vistrelle::testing
