// Similar pictures through the real server: copies of the test pictures found at registration and
// by a picture sent, merging two into one, "not the same" remembered, the groups of the archive.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/archive.hpp"
#include "support/db_rows.hpp"
#include "support/images.hpp"
#include "support/server.hpp"
#include "utils/image_decode.hpp"

namespace vistrelle {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::DataURL;
using testing::JSONBody;
using testing::QueryRows;
using testing::Rows;

// Registers test pictures and altered copies of them, then checks what the similarity endpoints
// find, group, merge and keep apart. Pictures are decoded to plain RGB, halved or encoded anew and
// sent as data URLs, so a copy shares the look of its original but not its bytes. Similar holds
// the server and the helpers on which the other fixtures build: SimilarCases runs one test over a
// table of copies, and SimilarMerge prepares two copies with different tags, addresses and books.
// Results are read from the database and the folders as well as from the replies.
constexpr char kNotAnImage[] =
    R"("ImageConvertFailed: Maybe the file is corrupted or it is not an image.")";
constexpr char kNotFound[] = R"("NotFound: Illust not found.")";
constexpr char kNotAPair[] = R"("InvalidPair: Two different illusts are needed.")";

// Opaque RGB samples, flattened on white where the picture has alpha.
struct Rgb {
  int width = 0;
  int height = 0;
  // Three bytes per pixel, row after row without padding: the pixel at (x, y) starts at `(y *
  // width + x) * 3`.
  Bytes samples;
};

Rgb decodeTestPicture(const std::string& relative) {
  const Bytes file = testing::ReadBytes(testing::TestdataPath(relative));
  auto pixels = utils::DecodeImage(file);
  // Throwing ends the test with the file's name, so an unreadable test picture is not mistaken for
  // a similarity failure.
  if (!pixels) throw std::runtime_error(relative + ": " + pixels.error());
  const int channels = pixels->BytesPerPixel();
  Rgb out{pixels->width, pixels->height, Bytes(size_t(pixels->width) * pixels->height * 3)};
  for (int y = 0; y < out.height; ++y) {
    const uint8_t* row = pixels->Row(y);
    for (int x = 0; x < out.width; ++x) {
      const uint8_t* p = row + size_t(x) * channels;
      // An even channel count means that the last one is alpha (grey with alpha, or RGBA); with
      // one or three channels the pixel is opaque.
      const int alpha = channels % 2 == 0 ? p[channels - 1] : 255;
      for (int c = 0; c < 3; ++c) {
        // Grey pictures have one colour sample, which is repeated for red, green and blue.
        const int value = channels >= 3 ? p[c] : p[0];
        // Blends with white, where adding 127 rounds to the nearest value. For value 100 and alpha
        // 51 this is (5100 + 52020 + 127) / 255 = 224; with alpha 255 the value comes out
        // unchanged.
        out.samples[(size_t(y) * out.width + x) * 3 + c] =
            uint8_t((value * alpha + 255 * (255 - alpha) + 127) / 255);
      }
    }
  }
  return out;
}

// Half the size, each pixel the mean of four.
Rgb halved(const Rgb& from) {
  // An odd last column or row is dropped: width 5 gives 2, and the columns read are 0 to 3, so the
  // lookups of the right and lower neighbours stay inside the picture.
  Rgb out{from.width / 2, from.height / 2, {}};
  out.samples.resize(size_t(out.width) * out.height * 3);
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      for (int c = 0; c < 3; ++c) {
        auto at = [&](int dx, int dy) {
          return from.samples[(size_t(2 * y + dy) * from.width + 2 * x + dx) * 3 + c];
        };
        // The four bytes are added as ints, so the sum cannot wrap. Adding 2 rounds halves up: 10,
        // 10, 11, 11 give 44 / 4 = 11.
        out.samples[(size_t(y) * out.width + x) * 3 + c] =
            uint8_t((at(0, 0) + at(1, 0) + at(0, 1) + at(1, 1) + 2) / 4);
      }
    }
  }
  return out;
}

// PNG is lossless, so a copy made this way differs from its source just by what was done to the
// samples before.
Bytes png(const Rgb& rgb) {
  return testing::WritePng(rgb.width, rgb.height, PNG_FORMAT_RGB, rgb.samples.data());
}
// JPEG changes the samples themselves, more so at a lower quality, which gives copies that no byte
// or pixel comparison would match.
Bytes jpeg(const Rgb& rgb, int quality) {
  return testing::WriteJpeg(rgb.width, rgb.height, JCS_RGB, 3, rgb.samples, quality);
}

std::string body(const std::string& dataURL, const std::string& rest = "") {
  return R"({"base64":")" + dataURL + "\"" + rest + "}";
}

// `keepID` is sent even when empty; the merge then chooses which of the two to keep.
std::string pair(const std::string& a, const std::string& b, const std::string& keep = "") {
  return R"({"illustIDs":[")" + a + R"(",")" + b + R"("],"keepID":")" + keep + "\"}";
}

// The identifiers of a similarity read, nearest first.
std::vector<std::string> idsOf(const testing::HttpReply& reply) {
  EXPECT_EQ(reply.status, 200) << reply.body;
  std::vector<std::string> ids;
  const auto value = JSONBody(reply);
  // A reply of null counts as no hits; `as_array` would throw on it.
  if (value.is_null()) return ids;
  for (const auto& entry : value.as_array()) {
    ids.emplace_back(entry.at("illust").at("illustID").as_string());
  }
  return ids;
}

class Similar : public ::testing::Test {
 protected:
  fs::path database() const { return server.Dir() / "data/database.sqlite"; }

  // Registers the picture and answers its identifier.
  std::string Register(const Bytes& file, const std::string& rest = "") {
    const auto reply = server.Post("/api/illusts/register", body(DataURL(file), rest));
    EXPECT_EQ(reply.status, 200) << reply.body;
    // The reply is not used for the identifier; the row with the highest id is taken as the one
    // just stored. That holds as long as a test registers its pictures one after another.
    return QueryRows(database(), "SELECT illust_id FROM illusts ORDER BY id DESC LIMIT 1")[0][0];
  }
  std::vector<std::string> SimilarTo(const std::string& id) {
    return idsOf(server.Get("/api/similar/illust/?illustID=" + id));
  }
  Rows Select(const std::string& sql) { return QueryRows(database(), sql); }

  // The groups of the archive as the review page reads them, each member's identifier.
  std::vector<std::vector<std::string>> Groups(const boost::json::value& read) {
    std::vector<std::vector<std::string>> out;
    for (const auto& group : read.at("groups").as_array()) {
      out.emplace_back();
      for (const auto& member : group.as_array()) {
        out.back().emplace_back(member.at("illust").at("illustID").as_string());
      }
    }
    return out;
  }
  // Starts a scan of the whole archive and gives its groups once it has ended.
  std::vector<std::vector<std::string>> ScanGroups() {
    // The POST just starts the scan, so the result has to be polled for.
    EXPECT_EQ(server.Post("/api/similar/groups/scan", "").status, 200);
    // 500 tries 20 ms apart, so at least 10 seconds before giving up.
    for (int i = 0; i < 500; ++i) {
      const auto value = JSONBody(server.Get("/api/similar/groups/"));
      // Both conditions are needed: `scanned` may still be true from an earlier scan while a new
      // one is running, and an idle state alone does not show that there is a result.
      if (value.at("scanned").as_bool() && !value.at("progress").at("running").as_bool()) {
        return Groups(value);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // FAIL cannot be used here, as it returns without a value; ADD_FAILURE records the failure and
    // lets the function return an empty list.
    ADD_FAILURE() << "the scan did not end";
    return {};
  }

  testing::TestServer server;
};

struct Case {
  // Becomes the suffix of the test's name, so it must be unique in the table and made of letters,
  // digits or underscores.
  std::string name;
  std::string original;  // in the test pictures
  // Takes the decoded original and returns a complete encoded file, ready to be registered.
  std::function<Bytes(const Rgb&)> copy;
  std::string other;  // a second test picture registered beside, which must not be found
  bool found;
};

// Adds the table parameter to the shared fixture, so a case has its own server and an archive of
// just three pictures.
class SimilarCases : public Similar, public ::testing::WithParamInterface<Case> {};

TEST_P(SimilarCases, aCopyIsFoundAtRegistrationAndByItsPictureAndADistinctOneIsNot) {
  const Case& c = GetParam();
  const Rgb original = decodeTestPicture(c.original);
  const std::string originalID = Register(png(original));
  const std::string otherID = Register(png(decodeTestPicture(c.other)));
  const Bytes copy = c.copy(original);
  const std::string copyID = Register(copy);

  const auto expected = c.found ? std::vector<std::string>{originalID} : std::vector<std::string>{};
  // The whole list is compared, so the second picture or the copy itself turning up would fail as
  // well.
  EXPECT_EQ(SimilarTo(copyID), expected);
  // A picture sent is compared, not stored; the copy's own record lies at distance 0 (and the
  // original may too), so the two are compared in any order.
  auto byPicture = idsOf(server.Post("/api/similar/picture", body(DataURL(copy))));
  auto withCopy = expected;
  // A picture sent has no identifier to leave out, so unlike the search by identifier this one
  // also returns the copy's own record.
  withCopy.push_back(copyID);
  std::sort(byPicture.begin(), byPicture.end());
  std::sort(withCopy.begin(), withCopy.end());
  EXPECT_EQ(byPicture, withCopy);
  // Three registrations and still three rows: the search by picture stored neither a record nor a
  // signature.
  EXPECT_EQ(Select("SELECT count(*) FROM illusts")[0][0], "3");
  EXPECT_EQ(Select("SELECT count(*) FROM illust_signatures")[0][0], "3");
  const auto nearOther = SimilarTo(otherID);
  // Looks from the other side too: the unrelated picture must not list the copy.
  EXPECT_EQ(std::count(nearOther.begin(), nearOther.end(), copyID), 0);
}

// Covers size alone, JPEG loss alone and both together. The last case ignores the original it is
// given and returns another picture, so its "copy" must find nothing. The final lambda takes the
// test names from the table.
INSTANTIATE_TEST_SUITE_P(
    TestPictures, SimilarCases,
    ::testing::Values(Case{"halved", "webp/lossless1.webp",
                           [](const Rgb& p) { return png(halved(p)); }, "jpeg/testorig.jpg", true},
                      Case{"jpeg60", "jpeg/testorig.jpg", [](const Rgb& p) { return jpeg(p, 60); },
                           "webp/lossless1.webp", true},
                      Case{"halvedJpeg", "webp/lossy_alpha1.webp",
                           [](const Rgb& p) { return jpeg(halved(p), 70); }, "jpeg/testorig.jpg",
                           true},
                      Case{"distinct", "jpeg/testorig.jpg",
                           [](const Rgb&) { return png(decodeTestPicture("webp/bug3.webp")); },
                           "webp/lossless1.webp", false}),
    [](const auto& info) { return info.param.name; });

// The searches and the groups of the last scan read the index, which each deletion, single or in
// bulk, must leave at once: the records are gone from the database either way.
TEST_F(Similar, aDeletedPictureLeavesTheSearchesAndTheGroupsAtOnceByEitherDeletion) {
  const Rgb original = decodeTestPicture("jpeg/testorig.jpg");
  const std::string a = Register(png(original));
  const std::string single = Register(jpeg(original, 60));
  const std::string bulk = Register(png(halved(original)));
  // Takes its list by value, so it can sort a result or a literal without touching the caller's
  // copy.
  auto sorted = [](std::vector<std::string> ids) {
    std::sort(ids.begin(), ids.end());
    return ids;
  };
  // Asserted first, because the absences checked below mean nothing unless all three pictures were
  // found similar before.
  ASSERT_EQ(sorted(SimilarTo(a)), sorted({single, bulk}));
  ASSERT_EQ(ScanGroups(), std::vector<std::vector<std::string>>{sorted({a, single, bulk})});

  ASSERT_EQ(server.Delete("/api/illusts/delete", R"({"illustID":")" + single + "\"}").status, 200);
  EXPECT_EQ(SimilarTo(a), std::vector<std::string>{bulk});
  // Reads the groups without a new scan, so the deleted member must have left the result of the
  // scan already made.
  EXPECT_EQ(Groups(JSONBody(server.Get("/api/similar/groups/"))),
            std::vector<std::vector<std::string>>{sorted({a, bulk})});

  const std::string bulkDelete = R"({"action":"delete","illustIDs":[")" + bulk + "\"]}";
  ASSERT_EQ(server.Post("/api/illusts/bulk", bulkDelete).status, 200);
  EXPECT_EQ(SimilarTo(a), std::vector<std::string>{});
  // The original's own bytes still find its record, which shows that the search works and has lost
  // just the deleted copies.
  EXPECT_EQ(idsOf(server.Post("/api/similar/picture", body(DataURL(png(original))))),
            std::vector<std::string>{a});
  // With one member left there is nothing to compare it with, so the whole group goes, not just
  // the deleted picture.
  const auto read = JSONBody(server.Get("/api/similar/groups/"));
  EXPECT_EQ(read.at("total").as_int64(), 0) << "the last scan's group is still counted";
  EXPECT_EQ(Groups(read), std::vector<std::vector<std::string>>{});
  // The stored signatures go along with their records, leaving the one of the remaining picture.
  EXPECT_EQ(Select("SELECT illust_id FROM illust_signatures"), (Rows{{a}}));
}

TEST_F(Similar, theReadsAnswerBadInputInTheUsualForms) {
  const std::string a = Register(png(decodeTestPicture("jpeg/testorig.jpg")));
  struct Bad {
    std::string method, target, body;
    int status;
    std::string reply;
  };
  // The cases also fix the order of the checks: a `keepID` outside the pair gives 400 although one
  // picture is unknown, so it is tested before the lookup that gives 404. Bad pictures get the
  // text that registration uses, but with status 400 instead of 500.
  const std::vector<Bad> cases = {
      {"GET", "/api/similar/illust/", "", 400, R"("`illustID` cannot be empty.")"},
      {"GET", "/api/similar/illust/?illustID=unknown00000", "", 404, kNotFound},
      {"POST", "/api/similar/illust/?illustID=" + a, "", 405,
       R"("MethodNotAllowed: Only GET method is allowed.")"},
      {"POST", "/api/similar/picture", "{", 400, R"("Invalid request payload")"},
      {"POST", "/api/similar/picture", body("no comma"), 400, kNotAnImage},
      {"POST", "/api/similar/picture", body("data:image/png;base64,%%%"), 400, kNotAnImage},
      {"POST", "/api/similar/picture", body(DataURL(Bytes{1, 2, 3, 4})), 400, kNotAnImage},
      {"POST", "/api/similar/merge", R"({"illustIDs":[")" + a + R"("]})", 400, kNotAPair},
      {"POST", "/api/similar/merge", pair(a, a), 400, kNotAPair},
      {"POST", "/api/similar/merge", pair(a, "unknown00000", "other0000000"), 400,
       R"("InvalidPair: The illust to keep must be one of the two.")"},
      {"POST", "/api/similar/merge", pair(a, "unknown00000"), 404, kNotFound},
      {"POST", "/api/similar/not-duplicate", pair(a, "unknown00000"), 404, kNotFound},
      {"GET", "/api/similar/merge", "", 405, R"("MethodNotAllowed: Only POST method is allowed.")"},
  };
  for (const Bad& c : cases) {
    const auto reply = server.Send(c.method, c.target, c.body);
    EXPECT_EQ(reply.status, c.status) << c.method << " " << c.target << " " << c.body;
    EXPECT_EQ(reply.body, c.reply) << c.method << " " << c.target << " " << c.body;
  }
  // The one row is the picture registered at the top of the test.
  EXPECT_EQ(Select("SELECT count(*) FROM illusts")[0][0], "1") << "nothing merged or stored";
}

// Two copies of one picture, each with tags, a source address and books of its own.
class SimilarMerge : public Similar {
 protected:
  // The tags are made before the pictures because a registration leaves out tags it does not know.
  // The two copies share one tag and have one each of their own, and just the small one has a
  // source address, so a merge has something to carry over in every field.
  void SetUp() override {
    testing::MakeTag(server.Client(), "tagShared000", "shared");
    testing::MakeTag(server.Client(), "tagLarge0000", "large");
    testing::MakeTag(server.Client(), "tagSmall0000", "small");
    const Rgb original = decodeTestPicture("webp/lossless1.webp");
    large = Register(png(original), R"(,"tags":["tagShared000","tagLarge0000"])");
    small = Register(png(halved(original)), R"(,"originalURL":"https://example.com/small",)"
                                            R"("tags":["tagShared000","tagSmall0000"])");
    auto illusts = server.Client().Illust.Query().All(server.Context());
    std::shared_ptr<store::Illust> largeRecord, smallRecord;
    // The conditional yields the variable itself, so the record is assigned to whichever pointer
    // is chosen. With two pictures registered, the one that is not `large` must be `small`.
    for (auto& i : *illusts) (i->IllustID == large ? largeRecord : smallRecord) = i;
    // One book holds just the small copy and the other holds both, which covers a page that must
    // move and one that would become a duplicate.
    testing::MakeBook(server.Client(), "bookSmall000", "small only", {smallRecord});
    testing::MakeBook(server.Client(), "bookBoth0000", "both", {largeRecord, smallRecord});
  }
  Rows Tags(const std::string& id) {
    return Select(
        "SELECT t.tag_id FROM illust_tags l JOIN illusts i ON i.id = l.illust_id JOIN tags t ON "
        "t.id = l.tag_id WHERE i.illust_id = '" +
        id + "' ORDER BY t.tag_id");
  }
  // One row per book and picture, so a picture linked twice to a book would show as a repeated
  // row.
  Rows Books() {
    return Select(
        "SELECT b.book_id, i.illust_id FROM book_illusts l JOIN books b ON b.id = l.book_id JOIN "
        "illusts i ON i.id = l.illust_id ORDER BY b.book_id, i.illust_id");
  }
  std::vector<std::string> Files(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
      names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no defined order; sorting lets the list be compared directly.
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string large, small;
};

TEST_F(SimilarMerge, keepsTheLargerWithEveryTagAndBookPageAndDeletesTheOtherWithItsFiles) {
  ASSERT_EQ(SimilarTo(large), std::vector<std::string>{small});
  // The small one is named first and no choice is given, so keeping the large one cannot come from
  // its position in the pair.
  const auto reply = server.Post("/api/similar/merge", pair(small, large));
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.body, R"({"keptID":")" + large + R"(","removedID":")" + small + "\"}");

  EXPECT_EQ(Select("SELECT illust_id, original_url FROM illusts"),
            (Rows{{large, "https://example.com/small"}}))
      << "the kept one had no source address, so it takes the other's";
  // The union of both sets: the shared tag appears once, not twice.
  EXPECT_EQ(Tags(large), (Rows{{"tagLarge0000"}, {"tagShared000"}, {"tagSmall0000"}}));
  // The small copy's page now shows the large one, and the book that held both is left with a
  // single page.
  EXPECT_EQ(Books(), (Rows{{"bookBoth0000", large}, {"bookSmall000", large}}));
  EXPECT_EQ(Files(server.Dir() / "data/illusts"), std::vector<std::string>{large + ".webp"});
  // Thumbnail names begin with the illustration's identifier, so a name with another beginning
  // would be a leftover of the removed copy.
  for (const auto& name : Files(server.Dir() / "data/thumbs")) {
    EXPECT_TRUE(name.starts_with(large)) << name;
  }
  EXPECT_EQ(Select("SELECT illust_id FROM illust_signatures"), (Rows{{large}}));
  EXPECT_EQ(SimilarTo(large), std::vector<std::string>{});
}

TEST_F(SimilarMerge, keepsTheOneNamedAndItsOwnSourceAddress) {
  // The third argument names the smaller copy, and this explicit choice must win over the size.
  ASSERT_EQ(server.Post("/api/similar/merge", pair(large, small, small)).status, 200);
  EXPECT_EQ(Select("SELECT illust_id, original_url FROM illusts"),
            (Rows{{small, "https://example.com/small"}}));
  // Tags and pages are carried over in this direction too, from the large copy to the small one.
  EXPECT_EQ(Tags(small), (Rows{{"tagLarge0000"}, {"tagShared000"}, {"tagSmall0000"}}));
  EXPECT_EQ(Books(), (Rows{{"bookBoth0000", small}, {"bookSmall000", small}}));
}

TEST_F(SimilarMerge, anUnknownPictureChangesNothing) {
  const Rows tagsBefore = Select("SELECT * FROM illust_tags ORDER BY 1, 2");
  const Rows booksBefore = Books();
  // The picture to keep is a known one and part of the pair, so the refusal comes from the unknown
  // one. Links compared before and after show that no part of the merge was carried out first.
  const auto reply = server.Post("/api/similar/merge", pair(large, "unknown00000", large));
  EXPECT_EQ(reply.status, 404);
  EXPECT_EQ(Select("SELECT * FROM illust_tags ORDER BY 1, 2"), tagsBefore);
  EXPECT_EQ(Books(), booksBefore);
  EXPECT_EQ(Select("SELECT count(*) FROM illusts")[0][0], "2");
}

TEST_F(SimilarMerge, notADuplicateIsRememberedAndLeavesTheGroups) {
  // A second, unrelated pair, which has to stay grouped while the first is marked; otherwise an
  // empty scan result would pass as well.
  const std::string other = Register(png(decodeTestPicture("jpeg/testorig.jpg")));
  const std::string copy = Register(jpeg(decodeTestPicture("jpeg/testorig.jpg"), 60));
  auto sorted = [](std::string a, std::string b) {
    // Puts the two identifiers in the order in which the groups list their members.
    return a < b ? std::vector<std::string>{a, b} : std::vector<std::string>{b, a};
  };
  std::vector<std::vector<std::string>> both = {sorted(large, small), sorted(other, copy)};
  std::sort(both.begin(), both.end());  // groups of one size by their first identifier
  EXPECT_EQ(ScanGroups(), both);

  const auto marked = server.Post("/api/similar/not-duplicate", pair(small, large));
  ASSERT_EQ(marked.status, 200) << marked.body;
  // Scans again, so the pair is left out of newly built groups and not just removed from the
  // earlier result.
  EXPECT_EQ(ScanGroups(), (std::vector<std::vector<std::string>>{sorted(other, copy)}));
  // The pair stays apart until one of them goes.
  EXPECT_EQ(Select("SELECT count(*) FROM not_duplicate_pairs")[0][0], "1");
  ASSERT_EQ(server.Delete("/api/illusts/delete", R"({"illustID":")" + small + "\"}").status, 200);
  // The mark is removed together with the deleted picture, so no pair is left that names a missing
  // record.
  EXPECT_EQ(Select("SELECT count(*) FROM not_duplicate_pairs")[0][0], "0");
}

}  // namespace
}  // namespace vistrelle
