// Book update and deletion through the real server.

#include <gtest/gtest.h>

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

// Starts each test with three illustrations and one book, "Original", that holds only the first.
// Update sends a raw body through the endpoint and Shown reads the result back through the find
// endpoint, so changes are judged by what a client would see. The pointers a, b and c let tests
// link the same illustrations to further books.
class BookUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    a = MakeIllust(client(), "illustAAAAAA", ArchiveTime(1));
    b = MakeIllust(client(), "illustBBBBBB", ArchiveTime(2));
    c = MakeIllust(client(), "illustCCCCCC", ArchiveTime(3));
    MakeBook(client(), "book00000000", "Original", {a});
  }
  store::Client& client() { return server.Client(); }
  std::filesystem::path database() { return server.Dir() / "data/database.sqlite"; }

  testing::HttpReply Update(const std::string& body) {
    return server.Patch("/api/books/update", body);
  }
  // Checks just the reply, which is the same whether or not anything changed; the effect has to be
  // checked with Shown.
  void ExpectUpdated(const std::string& body) {
    SCOPED_TRACE(body);
    auto reply = Update(body);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, R"("Book updated successfully.")");
  }
  // The book's name and the set of its illustrations, as the find endpoint shows them.
  std::pair<std::string, std::set<std::string>> Shown(const std::string& bookID = "book00000000") {
    auto reply = server.Get("/api/books/find/?bookID=" + bookID);
    EXPECT_EQ(reply.status, 200) << reply.body;
    auto book = JSONBody(reply);
    std::set<std::string> held;
    // A book without illustrations shows null and not [], and its thumbnail must then be null too;
    // otherwise the thumbnail must be the first illustration listed. Both rules are thus checked
    // on each call.
    if (!book.at("illusts").is_null()) {
      for (const auto& id : book.at("illusts").as_array()) held.emplace(id.as_string());
      EXPECT_EQ(book.at("thumbnailID"), book.at("illusts").at(0));
    } else {
      EXPECT_TRUE(book.at("thumbnailID").is_null());
    }
    return {std::string(book.at("name").as_string()), held};
  }
  using Held = std::set<std::string>;

  testing::TestServer server;
  std::shared_ptr<store::Illust> a, b, c;
};

TEST_F(BookUpdate, addsAndRemovesIllusts) {
  ExpectUpdated(R"({"bookID":"book00000000","addedIllusts":["illustBBBBBB","illustCCCCCC"]})");
  EXPECT_EQ(Shown(), (std::pair{std::string("Original"),
                                Held{"illustAAAAAA", "illustBBBBBB", "illustCCCCCC"}}));
  // From {A, B, C}, taking out A and C leaves B.
  ExpectUpdated(R"({"bookID":"book00000000","removedIllusts":["illustAAAAAA","illustCCCCCC"]})");
  EXPECT_EQ(Shown().second, Held{"illustBBBBBB"});
}

TEST_F(BookUpdate, presentUnknownOrUnlinkedIdentifiersChangeNothing) {
  // A is already in the book and is named twice, and the third identifier does not exist; the
  // request still succeeds without a duplicate link.
  ExpectUpdated(
      R"({"bookID":"book00000000","addedIllusts":["illustAAAAAA","illustAAAAAA","noSuchIllust"]})");
  // B exists but is not in this book, so there is no link to remove.
  ExpectUpdated(R"({"bookID":"book00000000","removedIllusts":["illustBBBBBB","noSuchIllust"]})");
  // An empty list and null both mean no change.
  ExpectUpdated(R"({"bookID":"book00000000","addedIllusts":[],"removedIllusts":null})");
  EXPECT_EQ(Shown(), (std::pair{std::string("Original"), Held{"illustAAAAAA"}}));
}

TEST_F(BookUpdate, anIdentifierBothAddedAndRemovedEndsUpOut) {
  ExpectUpdated(R"({"bookID":"book00000000","addedIllusts":["illustBBBBBB","illustCCCCCC"],)"
                R"("removedIllusts":["illustBBBBBB","illustAAAAAA"]})");
  // {A} plus {B, C} minus {B, A} leaves {C}. With the removal applied first, B would still be in
  // the book.
  EXPECT_EQ(Shown().second, Held{"illustCCCCCC"});
}

TEST_F(BookUpdate, emptyOrMissingNameKeepsTheOldOne) {
  // An empty name means "keep" here, unlike in creation, where it is stored as the name.
  for (const std::string body :
       {R"({"bookID":"book00000000","name":""})", R"({"bookID":"book00000000","name":null})",
        R"({"bookID":"book00000000"})"}) {
    ExpectUpdated(body);
    EXPECT_EQ(Shown().first, "Original");
  }
  ExpectUpdated(R"({"bookID":"book00000000","name":"Renamed"})");
  EXPECT_EQ(Shown().first, "Renamed");
}

TEST_F(BookUpdate, unknownBookAnswers500WithTheNotice) {
  // An unknown book is a 500 with a notice here, while the find endpoint answers 404 and deletion
  // answers 200.
  auto reply = Update(R"({"bookID":"bookUNKNOWN0","name":"x","addedIllusts":["illustAAAAAA"]})");
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.body, R"("InternalError: Failed to get book.")");
  auto notices = server.Notices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_TRUE(notices[0].starts_with("データベースからのブックの取得に失敗しました。\n"))
      << notices[0];
}

TEST_F(BookUpdate, undecodableBodyChangesNothing) {
  // `addedIllusts` is a string where a list is expected. The name in the same body is valid, yet
  // it must not be applied either.
  auto reply = Update(R"({"bookID":"book00000000","name":"x","addedIllusts":"illustBBBBBB"})");
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(reply.body, R"("Invalid request payload")");
  EXPECT_EQ(Shown(), (std::pair{std::string("Original"), Held{"illustAAAAAA"}}));
}

// A failure in any step undoes the steps before it and is reported, never answered with 200.
TEST_F(BookUpdate, failedStepLeavesTheBookUnchanged) {
  struct Case {
    std::string sabotage;
    std::string body;
  };
  // The first trigger refuses the added link, so the rename has to be undone. The second lets the
  // addition through and refuses the removal, so both the rename and the new link to B have to be
  // undone.
  const Case cases[] = {
      {"CREATE TRIGGER refuse BEFORE INSERT ON book_illusts "
       "BEGIN SELECT RAISE(ABORT, 'refused'); END",
       R"({"bookID":"book00000000","name":"New","addedIllusts":["illustBBBBBB"]})"},
      {"CREATE TRIGGER refuse BEFORE DELETE ON book_illusts "
       "BEGIN SELECT RAISE(ABORT, 'refused'); END",
       R"({"bookID":"book00000000","name":"New","addedIllusts":["illustBBBBBB"],)"
       R"("removedIllusts":["illustAAAAAA"]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sabotage);
    testing::ExecRawSQL(database(), c.sabotage);
    auto reply = Update(c.body);
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.body, R"("InternalError: Failed to update book.")");
    // Both cases share one database and one trigger name, so the next CREATE TRIGGER would fail if
    // this one stayed.
    testing::ExecRawSQL(database(), "DROP TRIGGER refuse");
    EXPECT_EQ(Shown(), (std::pair{std::string("Original"), Held{"illustAAAAAA"}}));
  }
}

// Foreign keys are switched off for the drop because SQLite otherwise deletes the table's rows
// first, which would act on the links that refer to them.
TEST_F(BookUpdate, failedIllustLookupAnswers500AndUndoesTheRename) {
  // Without the illustrations table the book is still found, but its illustrations are not.
  testing::ExecRawSQL(database(), "PRAGMA foreign_keys = off; DROP TABLE illusts");
  auto reply = Update(R"({"bookID":"book00000000","name":"New","addedIllusts":["illustBBBBBB"]})");
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.body, R"("InternalError: Failed to update book.")");
  EXPECT_TRUE(server.Notices().empty());
  // Reads the name column directly, since Shown needs the illustrations table that has just been
  // dropped.
  auto names = client().Book.Query().Select("book_name").StringsX(app::Context::Background());
  EXPECT_EQ(names, std::vector<std::string>{"Original"});
}

// Takes over the same starting book and illustrations, and the helpers, under a test suite name of
// its own.
class BookDelete : public BookUpdate {};

TEST_F(BookDelete, deletingABookKeepsItsIllustsAndTheirOtherBooks) {
  MakeBook(client(), "otherBook000", "Other", {a, b});
  auto reply = server.Delete("/api/books/delete", R"({"bookID":"book00000000"})");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, R"("Book deleted successfully.")");
  EXPECT_EQ(server.Get("/api/books/find/?bookID=book00000000").status, 404);
  // All three illustrations from the setup remain, including the one that was in the deleted book.
  EXPECT_EQ(server.Get("/api/illusts/count").body, "3");
  EXPECT_EQ(Shown("otherBook000").second, (Held{"illustAAAAAA", "illustBBBBBB"}));
}

TEST_F(BookDelete, deletingAnIllustTakesItOutOfEveryBook) {
  MakeBook(client(), "otherBook000", "Other", {a, b});
  // Deletes through the store and not through an endpoint, so the links must disappear together
  // with the illustration.
  client().Illust.DeleteOne(*a).ExecX(app::Context::Background());
  // The book itself stays and is now empty.
  EXPECT_EQ(Shown().second, Held{});
  EXPECT_EQ(Shown("otherBook000").second, Held{"illustBBBBBB"});
}

// Deletion reports success whether or not the book existed, so repeating a request does no harm.
TEST_F(BookDelete, unknownBookIsDeletedSuccessfully) {
  auto reply = server.Delete("/api/books/delete", R"({"bookID":"bookUNKNOWN0"})");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, R"("Book deleted successfully.")");
  // The array contains the identifier of an existing book, but a list does not decode as `bookID`,
  // and the book must survive.
  auto bad = server.Delete("/api/books/delete", R"({"bookID":["book00000000"]})");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body, R"("Invalid request payload")");
  EXPECT_EQ(Shown().first, "Original");
}

TEST_F(BookDelete, failedDeletionAnswers500WithTheNotice) {
  // Makes the database refuse the deletion after the request has been decoded.
  testing::ExecRawSQL(database(),
                      "CREATE TRIGGER refuse BEFORE DELETE ON books "
                      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto reply = server.Delete("/api/books/delete", R"({"bookID":"book00000000"})");
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.body, R"("InternalError: Failed to delete book.")");
  auto notices = server.Notices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_TRUE(notices[0].starts_with("ブックの削除に失敗しました。\n")) << notices[0];
  // Shown also expects status 200, so this proves that the book can still be found after the
  // failure.
  EXPECT_EQ(Shown().first, "Original");
}

}  // namespace
}  // namespace vistrelle
