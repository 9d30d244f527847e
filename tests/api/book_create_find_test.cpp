// Book creation, listing and lookup through the real server.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "support/archive.hpp"
#include "support/server.hpp"

namespace vistrelle {
namespace {

using testing::ArchiveTime;
using testing::JSONBody;
using testing::MakeBook;
using testing::MakeIllust;

// Runs each test against its own server. client() reaches the store directly, to set up books and
// illustrations without the endpoints under test, and database() gives the SQLite file, which some
// tests alter with raw SQL to make the server's own statements fail.
class BookEndpoints : public ::testing::Test {
 protected:
  store::Client& client() { return server.Client(); }
  std::filesystem::path database() { return server.Dir() / "data/database.sqlite"; }

  testing::TestServer server;
};

TEST_F(BookEndpoints, noBooksListsNull) {
  auto reply = server.Get("/api/books/all/");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.Header("Content-Type"), "application/json");
  // An archive without books answers null and not []. Later tests compare with this same text to
  // show that a refused request created nothing.
  EXPECT_EQ(reply.body, "null");
}

TEST_F(BookEndpoints, anyNameMakesANewEmptyBook) {
  // Covers an empty name, the same name twice, a key in another case with an unknown field beside
  // it, and no name at all. Each body makes one book.
  for (const std::string body : {R"({"name":""})", R"({"name":"Same"})", R"({"name":"Same"})",
                                 R"({"Name":"Cased","extra":1})", "{}"}) {
    SCOPED_TRACE(body);
    auto reply = server.Post("/api/books/create", body);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, R"("Book created successfully.")");
  }
  auto books = JSONBody(server.Get("/api/books/all/")).as_array();
  // Names may repeat, so they need a multiset; the identifiers go into a set, whose size of 5
  // shows that they all differ.
  std::multiset<std::string> names;
  std::set<std::string> ids;
  for (const auto& book : books) {
    names.emplace(book.at("name").as_string());
    ids.emplace(book.at("bookID").as_string());
    EXPECT_EQ(book.at("bookID").as_string().size(), 12u);
    EXPECT_TRUE(book.at("thumbnailID").is_null());
    EXPECT_TRUE(book.at("illusts").is_null());
  }
  // The two empty names come from `"name":""` and from `{}`.
  EXPECT_EQ(names, (std::multiset<std::string>{"", "", "Cased", "Same", "Same"}));
  EXPECT_EQ(ids.size(), 5u);
}

TEST_F(BookEndpoints, undecodableCreationChangesNothing) {
  for (const std::string body : {"", "{", R"({"name":5})", "[]"}) {
    SCOPED_TRACE(body);
    auto reply = server.Post("/api/books/create", body);
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, R"("Invalid request payload")");
  }
  EXPECT_EQ(server.Get("/api/books/all/").body, "null");
}

TEST_F(BookEndpoints, findShowsTheBookWithItsFirstIllustAsThumbnail) {
  auto a = MakeIllust(client(), "illustAAAAAA", ArchiveTime(1));
  auto b = MakeIllust(client(), "illustBBBBBB", ArchiveTime(2));
  MakeBook(client(), "bookWITHtwo0", "Two <&>", {a, b});
  MakeBook(client(), "bookEMPTY000", "Empty");

  auto reply = server.Get("/api/books/find/?bookID=bookWITHtwo0");
  EXPECT_EQ(reply.status, 200);
  auto book = JSONBody(reply);
  EXPECT_TRUE(reply.body.starts_with(R"({"bookID":"bookWITHtwo0","name":"Two \u003c\u0026\u003e",)"
                                     R"("thumbnailID":")"))
      << reply.body;
  auto illusts = book.at("illusts").as_array();
  ASSERT_EQ(illusts.size(), 2u);
  // The thumbnail must be whichever illustration is listed first. Which of the two that is stays
  // open, so the identifiers are compared as a set.
  EXPECT_EQ(book.at("thumbnailID"), illusts[0]);
  std::set<std::string> held{std::string(illusts[0].as_string()),
                             std::string(illusts[1].as_string())};
  EXPECT_EQ(held, (std::set<std::string>{"illustAAAAAA", "illustBBBBBB"}));

  EXPECT_EQ(server.Get("/api/books/find/?bookID=bookEMPTY000").body,
            R"({"bookID":"bookEMPTY000","name":"Empty","thumbnailID":null,"illusts":null})");

  // The listing shows the same form.
  auto all = JSONBody(server.Get("/api/books/all/"));
  for (const auto& listed : all.as_array()) {
    // Searches by identifier, so the test does not depend on the order of the listing.
    if (listed.at("bookID").as_string() == "bookWITHtwo0") {
      EXPECT_EQ(listed, book);
    }
  }
}

TEST_F(BookEndpoints, findNeedsAKnownBookID) {
  MakeBook(client(), "bookKNOWN000", "Known");
  // The parameter's name is case-sensitive: `bookid` counts as missing, although creation accepts
  // the JSON key `Name`.
  for (const std::string query : {"", "?bookID=", "?bookid=bookKNOWN000"}) {
    SCOPED_TRACE(query);
    auto reply = server.Get("/api/books/find/" + query);
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, R"("`bookID` cannot be empty.")");
  }
  auto unknown = server.Get("/api/books/find/?bookID=bookUNKNOWN0");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body, R"("NotFound: Book not found.")");
  // Neither a missing nor an unknown identifier raises a notice.
  EXPECT_TRUE(server.Notices().empty());
}

TEST_F(BookEndpoints, wrongMethodIsRefused) {
  struct Case {
    std::string method, path, expected;
  };
  // Lower-case "post" is refused even where POST is expected, so methods are compared exactly. The
  // row with a query shows that the method is checked on a full lookup address too.
  const Case cases[] = {
      {"GET", "/api/books/create", "POST"},   {"post", "/api/books/create", "POST"},
      {"POST", "/api/books/all/", "GET"},     {"DELETE", "/api/books/find/?bookID=x", "GET"},
      {"POST", "/api/books/update", "PATCH"}, {"GET", "/api/books/delete", "DELETE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    auto reply = server.Send(c.method, c.path, "{}");
    EXPECT_EQ(reply.status, 405);
    EXPECT_EQ(reply.body, "\"MethodNotAllowed: Only " + c.expected + " method is allowed.\"");
  }
  // `{}` is a valid body for creation, so a create request let through by mistake would show up
  // here as a book.
  EXPECT_EQ(server.Get("/api/books/all/").body, "null");
}

TEST_F(BookEndpoints, failedCreationAnswers500BeforeTheNotice) {
  // The trigger aborts every insert into books, so the request decodes normally and fails in the
  // database.
  testing::ExecRawSQL(database(),
                      "CREATE TRIGGER refuse BEFORE INSERT ON books "
                      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto reply = server.Post("/api/books/create", R"({"name":"x"})");
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.body, R"("InternalError: Failed to create book.")");
  EXPECT_EQ(reply.Header("Connection"), "close");
  auto notices = server.Notices();
  ASSERT_EQ(notices.size(), 1u);
  // Just the first line is fixed; what follows the line break is not compared.
  EXPECT_TRUE(notices[0].starts_with("ブックの作成に失敗しました。\n")) << notices[0];
}

TEST_F(BookEndpoints, failedReadsAnswer500) {
  MakeBook(client(), "bookKNOWN000", "Known");
  // The books table stays intact. What fails is loading the illustrations that belong to each
  // book.
  testing::ExecRawSQL(database(), "DROP TABLE book_illusts");

  auto all = server.Get("/api/books/all/");
  EXPECT_EQ(all.status, 500);
  EXPECT_EQ(all.body, R"("InternalError: Failed to get books.")");
  auto notices = server.Notices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_TRUE(notices[0].starts_with("データベースからのブックの取得に失敗しました。\n"))
      << notices[0];

  // A lookup failing raises no notice, but still answers.
  auto find = server.Get("/api/books/find/?bookID=bookKNOWN000");
  EXPECT_EQ(find.status, 500);
  EXPECT_EQ(find.body, R"("InternalError: Failed to get book.")");
  // The count is still 1 from the failed listing, so the failed lookup added none.
  EXPECT_EQ(server.Notices().size(), 1u);
}

}  // namespace
}  // namespace vistrelle
