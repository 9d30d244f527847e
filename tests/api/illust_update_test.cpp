// Illustration update and deletion through the real server.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/archive.hpp"
#include "support/db_rows.hpp"
#include "support/images.hpp"
#include "support/server.hpp"

namespace vistrelle {
namespace {

namespace fs = std::filesystem;
using testing::ArchiveTime;
using testing::MakeIllust;
using testing::MakeTag;
using testing::QueryRows;
using testing::Rows;

// Drives the illustration update and delete endpoints over HTTP, then checks the outcome outside
// the API by reading rows from the SQLite file and looking for images on disk. Googletest builds a
// new fixture, with its own server member, for each test. The update fixture seeds two tags and
// one illustration first, while the delete tests create what they need. Failure tests also read
// the server's notices, which pile up over a test.
class IllustUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeTag(client(), "tagAAAAAAAAA", "Alpha");
    MakeTag(client(), "tagBBBBBBBBB", "Beta");
    MakeIllust(client(), "illust000001", ArchiveTime(1), {});
  }
  store::Client& client() { return server.Client(); }
  fs::path database() const { return server.Dir() / "data/database.sqlite"; }
  testing::HttpReply Update(const std::string& body) {
    return server.Patch("/api/illusts/update", body);
  }
  void ExpectUpdated(const std::string& body) {
    SCOPED_TRACE(body);
    auto reply = Update(body);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, R"("Illust updated successfully.")");
  }
  // The illustration's address followed by its tag identifiers, sorted.
  Rows Stored() {
    // There is no WHERE clause, so this gives one address row just because the fixture holds a
    // single illustration.
    Rows rows = QueryRows(database(), "SELECT original_url FROM illusts");
    // Sorting makes the result independent of the order in which links were written, and without
    // DISTINCT a doubled link would show up as a second row.
    Rows tags = QueryRows(database(),
                          "SELECT t.tag_id FROM illust_tags l JOIN tags t ON t.id = l.tag_id "
                          "ORDER BY t.tag_id");
    rows.insert(rows.end(), tags.begin(), tags.end());
    return rows;
  }

  testing::TestServer server;
};

TEST_F(IllustUpdate, replacesAddressAndTagSet) {
  ExpectUpdated(R"({"illustID":"illust000001","originalURL":"https://a.example/",)"
                R"("tags":["tagBBBBBBBBB","tagAAAAAAAAA"]})");
  EXPECT_EQ(Stored(), (Rows{{"https://a.example/"}, {"tagAAAAAAAAA"}, {"tagBBBBBBBBB"}}));

  // The same set in another order, with an unknown identifier and a repeat: the same links.
  ExpectUpdated(R"({"illustID":"illust000001","originalURL":"https://a.example/",)"
                R"("tags":["tagAAAAAAAAA","noSuchTag000","tagBBBBBBBBB","tagAAAAAAAAA"]})");
  EXPECT_EQ(Stored(), (Rows{{"https://a.example/"}, {"tagAAAAAAAAA"}, {"tagBBBBBBBBB"}}));

  // This body has no originalURL, and the address becomes empty rather than keeping its old value.
  // The tag list replaces the old links, so tagAAAAAAAAA goes.
  ExpectUpdated(R"({"illustID":"illust000001","tags":["tagBBBBBBBBB"]})");
  EXPECT_EQ(Stored(), (Rows{{""}, {"tagBBBBBBBBB"}}));
}

TEST_F(IllustUpdate, emptyOrMissingTagsRemoveEveryLink) {
  // The fragment carries its own leading comma, so the empty string yields a body with no tags key
  // at all.
  for (const std::string tags : {R"(,"tags":[])", ""}) {
    // Gives the illustration a link to lose; without it the second round would start with none and
    // prove nothing.
    ExpectUpdated(R"({"illustID":"illust000001","tags":["tagAAAAAAAAA"]})");
    ExpectUpdated(R"({"illustID":"illust000001","originalURL":"u")" + tags + "}");
    EXPECT_EQ(Stored(), (Rows{{"u"}}));
  }
  auto listed = testing::JSONBody(server.Get("/api/illusts/latest/"));
  EXPECT_TRUE(listed.at(0).at("tags").is_null());
}

TEST_F(IllustUpdate, anUnknownIllustrationIsAFailedLookupWithTheNotice) {
  auto reply = Update(R"({"illustID":"noSuchIllust","tags":["tagAAAAAAAAA"]})");
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.body, R"("InternalError: Failed to get illust.")");
  auto shown = server.Notices();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_TRUE(shown[0].starts_with("データベースからのイラストの取得に失敗しました。\n"));
  // A single row means that no link was written for the tag, although that tag does exist.
  EXPECT_EQ(Stored(), (Rows{{"https://example.com/illust000001"}}));
}

TEST_F(IllustUpdate, refusesBadBodiesAndMethods) {
  auto bad = Update(R"({"illustID":["illust000001"]})");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body, R"("Invalid request payload")");
  for (const std::string method : {"POST", "PUT", "GET"}) {
    // The body names the seeded illustration and no address, so a handler that ignored the method
    // would clear the address and the last check would show it.
    auto reply = server.Send(method, "/api/illusts/update", R"({"illustID":"illust000001"})");
    EXPECT_EQ(reply.status, 405);
    EXPECT_EQ(reply.body, R"("MethodNotAllowed: Only PATCH method is allowed.")");
  }
  EXPECT_EQ(Stored(), (Rows{{"https://example.com/illust000001"}}));
}

TEST_F(IllustUpdate, aStoreFailureWhileLookingUpTagsAnswers500) {
  // Renaming the table makes the tag lookup fail while the illustration can still be found.
  // Stored() is no use after this, because its join reads tags.
  testing::ExecRawSQL(database(), "ALTER TABLE tags RENAME TO tags_elsewhere");
  auto reply = Update(R"({"illustID":"illust000001","originalURL":"x","tags":["tagAAAAAAAAA"]})");
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.body, R"("InternalError: Failed to update illust.")");
  EXPECT_TRUE(server.Notices().empty());
}

class IllustDelete : public ::testing::Test {
 protected:
  store::Client& client() { return server.Client(); }
  fs::path database() const { return server.Dir() / "data/database.sqlite"; }
  fs::path file(const std::string& id) const {
    return server.Dir() / "data/illusts" / (id + ".webp");
  }

  // Registers a real image through the API and gives its identifier.
  std::string Registered(const std::string& tags = "[]") {
    const uint8_t pixels[] = {10, 20, 30, 40, 50, 60};
    const std::string dataURL = testing::DataURL(testing::WritePng(2, 1, PNG_FORMAT_RGB, pixels));
    // tags is pasted in as raw JSON, so callers pass array text such as ["tagAAAAAAAAA"].
    auto reply = server.Post("/api/illusts/register",
                             R"({"base64":")" + dataURL + R"(","tags":)" + tags + "}");
    // EXPECT rather than ASSERT, since googletest's fatal ASSERT macros need a function returning
    // void.
    EXPECT_EQ(reply.status, 200) << reply.body;
    // Takes the identifier from the row with the highest id, which is the new one as long as
    // nothing else registers in between.
    return QueryRows(database(), "SELECT illust_id FROM illusts ORDER BY id DESC LIMIT 1")[0][0];
  }
  testing::HttpReply Delete(const std::string& id) {
    return server.Delete("/api/illusts/delete", R"({"illustID":")" + id + R"("})");
  }
  // notices is the running total for the test, not the number this reply added. It must be at
  // least 1, because back() on an empty list is undefined.
  void ExpectFailed(const testing::HttpReply& reply, size_t notices) {
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.body, R"("InternalError: Failed to delete illust.")");
    auto shown = server.Notices();
    ASSERT_EQ(shown.size(), notices);
    EXPECT_TRUE(shown.back().starts_with("イラストの削除に失敗しました。\n")) << shown.back();
  }
  size_t Count(const std::string& table) {
    return std::stoul(QueryRows(database(), "SELECT COUNT(*) FROM " + table)[0][0]);
  }

  testing::TestServer server;
};

TEST_F(IllustDelete, removesRecordLinksAndFileThenRefusesTheRepeat) {
  MakeTag(client(), "tagAAAAAAAAA", "Alpha");
  const std::string id = Registered(R"(["tagAAAAAAAAA"])");
  testing::MakeBook(client(), "book00000001", "Book",
                    client().Illust.Query().AllX(app::Context::Background()));
  // Shows that the file is served beforehand, so the 404 below is the work of the delete.
  ASSERT_EQ(server.Get("/media/illusts/" + id + ".webp").status, 200);

  auto reply = Delete(id);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, R"("Illust deleted successfully.")");
  EXPECT_FALSE(fs::exists(file(id)));
  EXPECT_EQ(server.Get("/media/illusts/" + id + ".webp").status, 404);
  EXPECT_EQ(Count("illusts"), 0u);
  EXPECT_EQ(Count("illust_tags"), 0u);
  EXPECT_EQ(Count("book_illusts"), 0u);
  EXPECT_EQ(Count("tags"), 1u);  // the tag and the book stay
  EXPECT_EQ(Count("books"), 1u);
  EXPECT_EQ(server.Get("/api/illusts/count?tagID=tagAAAAAAAAA").body, "0");

  // The successful delete raised no notice, so the one from the repeat is the first.
  ExpectFailed(Delete(id), 1);
}

TEST_F(IllustDelete, aFileAlreadyGoneIsNoFailure) {
  const std::string id = Registered();
  fs::remove(file(id));
  auto reply = Delete(id);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(Count("illusts"), 0u);
  EXPECT_TRUE(server.Notices().empty());
}

TEST_F(IllustDelete, aFileThatCannotBeRemovedIsAFailureAfterTheRecordIsGone) {
  MakeIllust(client(), "illust000001", ArchiveTime(1));
  // A directory that is not empty stands where the file would be.
  fs::create_directories(file("illust000001") / "inside");
  ExpectFailed(Delete("illust000001"), 1);
  // The record stays deleted although the reply is 500: the failed file removal does not restore
  // it.
  EXPECT_EQ(Count("illusts"), 0u);
  EXPECT_TRUE(fs::exists(file("illust000001")));
}

// Whatever the identifier holds, a delete that finds no record touches no file.
TEST_F(IllustDelete, anUnknownIdentifierRemovesNoFile) {
  const std::string kept = Registered();
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before the deletes start.
  std::ofstream(server.Dir() / "data/escape.webp") << "outside";
  size_t notices = 0;
  // Joined to data/illusts, "../escape" would lead to data/escape.webp and the last entry back to
  // the kept image. Both are real files, so a removal that skipped the record lookup would be
  // noticed.
  for (const std::string& id : {std::string("noSuchIllust"), std::string(""),
                                std::string("../escape"), std::string("../illusts/") + kept}) {
    SCOPED_TRACE(id);
    ExpectFailed(Delete(id), ++notices);
  }
  EXPECT_TRUE(fs::exists(file(kept)));
  EXPECT_TRUE(fs::exists(server.Dir() / "data/escape.webp"));
  EXPECT_EQ(Count("illusts"), 1u);
}

TEST_F(IllustDelete, refusesBadBodiesAndMethods) {
  const std::string id = Registered();
  auto bad = server.Delete("/api/illusts/delete", "{");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body, R"("Invalid request payload")");
  // Method names are case-sensitive, so lower-case "delete" is refused like the others.
  for (const std::string method : {"POST", "GET", "delete"}) {
    auto reply = server.Send(method, "/api/illusts/delete", R"({"illustID":")" + id + R"("})");
    EXPECT_EQ(reply.status, 405);
    EXPECT_EQ(reply.body, R"("MethodNotAllowed: Only DELETE method is allowed.")");
  }
  EXPECT_TRUE(fs::exists(file(id)));
}

}  // namespace
}  // namespace vistrelle
