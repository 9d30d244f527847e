// Bulk actions through the real server: each action on a list and on the gallery's filter, all or
// nothing, undo, deletion with the files, and the write guard.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/archive.hpp"
#include "support/db_rows.hpp"
#include "support/images.hpp"
#include "support/server.hpp"

namespace vistrelle {
namespace {

namespace fs = std::filesystem;
using testing::ArchiveTime;
using testing::JSONBody;
using testing::MakeTag;
using testing::QueryRows;
using testing::Rows;

// Eight illustrations m0..m7, m7 the newest. Their tags by number i:
//   work: 0 and 4; character (a child of work): 1 and 6; solo: 2, 4 and 7; no tag: 3 and 5.
// Sources: even i "https://a.example/mi", odd i "https://b.example/mi". The book "shelf" holds
// m0 and m2; the book "empty" nothing.
class IllustBulk : public ::testing::Test {
 protected:
  // Tags are made before the illustrations that link to them, and work before character, which
  // needs its key as parent. No illustration gets "added" or "second", so whatever is linked to
  // them later came from an action under test.
  void SetUp() override {
    auto& c = server.Client();
    auto work = MakeTag(c, "work", "Work", "work");
    auto character = MakeTag(c, "character", "Character", "character", work->ID);
    auto solo = MakeTag(c, "solo", "Solo", "other");
    MakeTag(c, "added", "Added", "other");
    MakeTag(c, "second", "Second", "other");
    std::vector<std::vector<std::shared_ptr<store::Tag>>> tags = {
        {work}, {character}, {solo}, {}, {work, solo}, {}, {character}, {solo}};
    std::vector<std::shared_ptr<store::Illust>> shelf;
    // The number i drives everything: its creation time, its source host and its entry in `tags`.
    // Several expectations below are computed from i, so a change here must be matched there.
    for (int i = 0; i < 8; ++i) {
      const std::string id = "m" + std::to_string(i);
      auto illust =
          c.Illust.Create()
              .SetIllustID(id)
              .SetCreatedAt(ArchiveTime(i))
              .SetSha1Hash("sha1-of-" + id)
              .SetOriginalURL(std::string(i % 2 ? "https://b.example/" : "https://a.example/") + id)
              .AddTags(tags[i])
              .SaveX(app::Context::Background());
      // The saved records are kept because the book is made from them, not from their identifiers.
      if (i == 0 || i == 2) shelf.push_back(illust);
    }
    testing::MakeBook(c, "shelf", "Shelf", shelf);
    testing::MakeBook(c, "empty", "Empty");
  }

  fs::path database() const { return server.Dir() / "data/database.sqlite"; }

  // Hands back the raw reply whatever its status, for the tests of refusals; `Done` is the form
  // for actions that must succeed.
  testing::HttpReply Bulk(const std::string& body) {
    return server.Post("/api/illusts/bulk", body);
  }
  // Runs an action expected to succeed; its reply.
  boost::json::value Done(const std::string& body) {
    // The trace puts the request into any failure message. The status check is an EXPECT because
    // googletest's ASSERT macros cannot be used in a function that returns a value.
    SCOPED_TRACE(body);
    auto reply = Bulk(body);
    EXPECT_EQ(reply.status, 200) << reply.body;
    return JSONBody(reply);
  }
  // Takes the whole reply of `Done`. Its token must be a string: after an action that changed
  // nothing it is null, and as_string would throw.
  boost::json::value Undo(const boost::json::value& done) {
    auto reply =
        server.Post("/api/illusts/bulk/undo",
                    R"({"undoToken":")" + std::string(done.at("undoToken").as_string()) + R"("})");
    EXPECT_EQ(reply.status, 200) << reply.body;
    return JSONBody(reply);
  }

  // The illustrations linked to the tag, or held by the book, by identifier.
  std::vector<std::string> Tagged(const std::string& tagID) {
    // Link rows hold internal keys, so two joins are needed to get from the tag's public
    // identifier to those of the illustrations. The order is by text, which for m0 to m7 is also
    // the order by number.
    return column(
        "SELECT i.illust_id FROM illust_tags l JOIN illusts i ON i.id = l.illust_id "
        "JOIN tags t ON t.id = l.tag_id WHERE t.tag_id = '" +
        tagID + "' ORDER BY i.illust_id");
  }
  std::vector<std::string> InBook(const std::string& bookID) {
    return column(
        "SELECT i.illust_id FROM book_illusts l JOIN illusts i ON i.id = l.illust_id "
        "JOIN books b ON b.id = l.book_id WHERE b.book_id = '" +
        bookID + "' ORDER BY i.illust_id");
  }
  // Keeps the first column of each row, so the queries passed in select just one.
  std::vector<std::string> column(const std::string& sql) {
    std::vector<std::string> out;
    for (const auto& row : QueryRows(database(), sql)) out.push_back(row[0]);
    return out;
  }
  // Every link and record, to tell that a refused action changed nothing.
  Rows Everything() {
    // Reads the database itself rather than the API. Each query is ordered, so two snapshots
    // compare equal whatever order the rows are stored in. The count of undo records is included,
    // so a refused action that left one behind would show too.
    Rows rows = QueryRows(database(), "SELECT illust_id, tag_id FROM illust_tags ORDER BY 1, 2");
    for (const char* sql :
         {"SELECT book_id, illust_id FROM book_illusts ORDER BY 1, 2",
          "SELECT illust_id FROM illusts ORDER BY 1", "SELECT COUNT(*) FROM bulk_undo"}) {
      Rows more = QueryRows(database(), sql);
      rows.insert(rows.end(), more.begin(), more.end());
    }
    return rows;
  }

  // googletest builds a new fixture object for each test, so each one has its own server, filled
  // again by SetUp.
  testing::TestServer server;
};

// The illustrations m<i> for the numbers `keep` selects, sorted as Tagged gives them.
std::vector<std::string> Numbers(const std::function<bool(int)>& keep) {
  // Walks the eight numbers of the fixture in rising order. Single digits keep this equal to the
  // text order of the SQL; an m10 would sort before m2 there.
  std::vector<std::string> ids;
  for (int i = 0; i < 8; ++i) {
    if (keep(i)) ids.push_back("m" + std::to_string(i));
  }
  return ids;
}

// One way of choosing illustrations, paired with a hand-written rule for what it should choose, so
// the server's filter is checked against something independent of it.
struct Selection {
  std::string name;
  std::string scope;  // the request's `illustIDs` or `query` member
  std::function<bool(int)> selects;
  bool taggingChangesIt = false;  // the tags added take illustrations out of it
};

// Each round adds and then removes what it added, in the book "empty" and in two tags, so the next
// selection starts from the same archive.
TEST_F(IllustBulk, eachActionOnAListAndOnEachKindOfFilter) {
  // The list names m1 twice and must still count 2. "tag=work" alone gives m0 and m4, and "sub=1"
  // adds m1 and m6 through the child tag. In the book case m2 drops out for its solo, leaving m0.
  // The page case has three matches, so honouring page 2 would select none of them.
  const std::vector<Selection> selections = {
      {"list", R"("illustIDs":["m1","m5","m1"])", [](int i) { return i == 1 || i == 5; }},
      {"tag", R"("query":"tag=work")", [](int i) { return i == 0 || i == 4; }},
      {"sub-tags", R"("query":"tag=work&sub=1")",
       [](int i) { return i == 0 || i == 4 || i == 1 || i == 6; }},
      {"exclusion", R"("query":"not=solo&not=character")",
       [](int i) { return i == 0 || i == 3 || i == 5; }},
      {"exclusion with sub-tags", R"("query":"not=work&sub=1")",
       [](int i) { return i == 2 || i == 3 || i == 5 || i == 7; }},
      {"untagged", R"("query":"untagged=1")", [](int i) { return i == 3 || i == 5; }, true},
      {"source", R"("query":"source=b.example")", [](int i) { return i % 2 == 1; }},
      {"inside a book", R"("query":"bookID=shelf&not=solo")", [](int i) { return i == 0; }},
      {"a page given is ignored", R"("query":"tag=solo&page=2")",
       [](int i) { return i == 2 || i == 4 || i == 7; }},
  };
  for (const auto& s : selections) {
    SCOPED_TRACE(s.name);
    const auto expected = Numbers(s.selects);
    const auto n = static_cast<int64_t>(expected.size());

    // `scope` is a bare JSON member, so it goes last, after the comma and before the closing
    // brace.
    auto booked = Done(R"({"action":"addToBook","bookID":"empty",)" + s.scope + "}");
    EXPECT_EQ(booked.at("changed").as_int64(), n);
    EXPECT_EQ(InBook("empty"), expected);
    // The same scope still selects the same illustrations, since none of the filters looks at the
    // book "empty".
    auto unbooked = Done(R"({"action":"removeFromBook","bookID":"empty",)" + s.scope + "}");
    EXPECT_EQ(unbooked.at("changed").as_int64(), n);
    EXPECT_TRUE(InBook("empty").empty());

    auto added = Done(R"({"action":"addTags","tags":["added","second"],)" + s.scope + "}");
    // `changed` counts illustrations, not links: two tags on n illustrations make 2n links but
    // report n.
    EXPECT_EQ(added.at("changed").as_int64(), n);
    EXPECT_TRUE(added.at("undoToken").is_string());
    EXPECT_EQ(Tagged("added"), expected);
    EXPECT_EQ(Tagged("second"), expected);
    // Asks the API as well as the database, so a count left over from before the bulk write would
    // be noticed.
    EXPECT_EQ(server.Get("/api/illusts/count?tagID=added").body, std::to_string(n));

    // Removed by the same filter, read again: the tags just added leave it as it was.
    const std::string removeFrom = s.taggingChangesIt ? R"("query":"")" : s.scope;
    // With the empty query all eight are selected, but only those that carried the tag count as
    // changed. In the untagged case that is 2, for m3 and m5.
    auto removed = Done(R"({"action":"removeTags","tags":["added"],)" + removeFrom + "}");
    EXPECT_EQ(removed.at("changed").as_int64(), n);
    EXPECT_TRUE(Tagged("added").empty());
    EXPECT_EQ(Tagged("second"), expected);

    // Clears the second tag before the next round. Without this, m3 would keep it from the
    // "exclusion" round and no longer match "untagged=1".
    Done(R"({"action":"removeTags","tags":["second"],"query":""})");
    EXPECT_TRUE(Tagged("second").empty());
  }
}

TEST_F(IllustBulk, anActionThatChangesNothingHasNoUndo) {
  // Both already have solo, so there is no link to add: the action succeeds with a count of 0 and
  // a null token.
  auto done = Done(R"({"action":"addTags","tags":["solo"],"illustIDs":["m2","m4"]})");
  EXPECT_EQ(done.at("changed").as_int64(), 0);
  EXPECT_TRUE(done.at("undoToken").is_null());
  // An empty list is a valid selection of nothing and answers 200, unlike a request with neither
  // `illustIDs` nor `query`, which is refused.
  EXPECT_EQ(Done(R"({"action":"removeTags","tags":["solo"],"illustIDs":[]})").at("changed"), 0);
}

TEST_F(IllustBulk, anUnknownTagBookOrIllustrationRefusesTheWholeAction) {
  const Rows before = Everything();
  struct Refused {
    std::string body;
    std::string message;
  };
  // Valid names stand before or after the unknown ones, so an action that wrote as it went would
  // leave a trace. An empty tag list is answered like an unknown tag, and a missing bookID like an
  // unknown book. The messages keep their quotes because the reply is a JSON string.
  const std::vector<Refused> cases = {
      {R"({"action":"addTags","tags":["added","noSuchTag"],"query":""})",
       R"("TagNotFound: Tag not found.")"},
      {R"({"action":"removeTags","tags":["noSuchTag","solo"],"illustIDs":["m2"]})",
       R"("TagNotFound: Tag not found.")"},
      {R"({"action":"addTags","tags":[],"query":""})", R"("TagNotFound: Tag not found.")"},
      {R"({"action":"addToBook","bookID":"noSuchBook","query":""})",
       R"("BookNotFound: Book not found.")"},
      {R"({"action":"removeFromBook","illustIDs":["m0"]})", R"("BookNotFound: Book not found.")"},
      {R"({"action":"addTags","tags":["added"],"illustIDs":["m1","noSuchIllust","m2"]})",
       R"("IllustNotFound: Illust not found.")"},
      {R"({"action":"delete","illustIDs":["m1","../m2"]})",
       R"("IllustNotFound: Illust not found.")"},
      {R"({"action":"rename","illustIDs":["m1"]})",
       R"("InvalidBulkAction: The action is one of addTags, removeTags, addToBook, )"
       R"(removeFromBook and delete.")"},
      {R"({"action":"delete"})", R"("Either `illustIDs` or `query` must be given.")"},
      {R"({"action":"delete","illustIDs":["m1"],"query":""})",
       R"("Either `illustIDs` or `query` must be given.")"},
      // The filter is read as the query read reads it, with its messages.
      {R"({"action":"delete","query":"tag=work&sub=2"})", R"("`sub` must be 1 or 0.")"},
      {R"({"action":"delete","query":"tag="})", R"("`tag` cannot be empty.")"},
      {R"({"action":"delete","illustIDs":"m1"})", R"("Invalid request payload")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto reply = Bulk(c.body);
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, c.message);
  }
  // One comparison after the whole table is enough, since no case may change anything. Refusals
  // are bad input, so they raise no notice either.
  EXPECT_EQ(Everything(), before);
  EXPECT_TRUE(server.Notices().empty());
}

TEST_F(IllustBulk, undoRemovesOnlyTheLinksTheActionAdded) {
  // m2 and m4 had solo before; m0 and m3 get it from the action.
  auto tags = Done(R"({"action":"addTags","tags":["solo"],"illustIDs":["m0","m2","m3","m4"]})");
  EXPECT_EQ(tags.at("changed").as_int64(), 2);
  auto book = Done(R"({"action":"addToBook","bookID":"shelf","query":"tag=work"})");
  EXPECT_EQ(book.at("changed").as_int64(), 1);  // m4; m0 was in it
  EXPECT_EQ(InBook("shelf"), (std::vector<std::string>{"m0", "m2", "m4"}));

  // Since the action, m3's solo went by hand: undo reverts only what is still as it left it.
  ASSERT_EQ(server.Patch("/api/illusts/update", R"({"illustID":"m3","tags":[]})").status, 200);
  // Of the two links added, m3's is already gone, so only m0's is left to take away.
  EXPECT_EQ(Undo(tags).at("changed").as_int64(), 1);
  EXPECT_EQ(Tagged("solo"), (std::vector<std::string>{"m2", "m4", "m7"}));
  // Each token stands on its own: this one still works after a later edit and after another
  // action's undo.
  EXPECT_EQ(Undo(book).at("changed").as_int64(), 1);
  EXPECT_EQ(InBook("shelf"), (std::vector<std::string>{"m0", "m2"}));
}

TEST_F(IllustBulk, undoRestoresTheLinksTheActionRemovedWhereTheyCanStillBe) {
  auto tags = Done(R"({"action":"removeTags","tags":["solo","work"],"query":"tag=solo"})");
  // The filter selects m2, m4 and m7. m4 loses both tags but counts once.
  EXPECT_EQ(tags.at("changed").as_int64(), 3);
  EXPECT_TRUE(Tagged("solo").empty());
  EXPECT_TRUE(Tagged("work").empty() == false);  // m0 was not selected
  auto book = Done(R"({"action":"removeFromBook","bookID":"shelf","illustIDs":["m0","m2","m3"]})");
  // m3 was never in the book, so only m0 and m2 count.
  EXPECT_EQ(book.at("changed").as_int64(), 2);

  // m7 is deleted meanwhile, and m2 given solo again by hand.
  ASSERT_EQ(server.Delete("/api/illusts/delete", R"({"illustID":"m7"})").status, 200);
  ASSERT_EQ(server.Patch("/api/illusts/update", R"({"illustID":"m2","tags":["solo"]})").status,
            200);
  EXPECT_EQ(Undo(tags).at("changed").as_int64(), 1);  // m4's solo and work; m2's was there
  EXPECT_EQ(Tagged("solo"), (std::vector<std::string>{"m2", "m4"}));
  EXPECT_EQ(Tagged("work"), (std::vector<std::string>{"m0", "m4"}));
  // Both illustrations still exist and neither was put back meanwhile, so both links return.
  EXPECT_EQ(Undo(book).at("changed").as_int64(), 2);
  EXPECT_EQ(InBook("shelf"), (std::vector<std::string>{"m0", "m2"}));
}

TEST_F(IllustBulk, anUndoneOrUnknownActionCannotBeUndone) {
  auto done = Done(R"({"action":"addTags","tags":["added"],"query":""})");
  // Uses up the token, so the loop below tries one spent token and one that never existed. Both
  // get the same answer.
  Undo(done);
  for (const std::string& token :
       {std::string(done.at("undoToken").as_string()), std::string("noSuchToken")}) {
    auto again = server.Post("/api/illusts/bulk/undo", R"({"undoToken":")" + token + R"("})");
    EXPECT_EQ(again.status, 400);
    EXPECT_EQ(again.body, R"("UndoUnavailable: This action can no longer be undone.")");
  }
  // A record past its time is as good as gone.
  done = Done(R"({"action":"addTags","tags":["added"],"query":""})");
  // Ages the record in the database instead of waiting for it to expire.
  testing::ExecRawSQL(database(), "UPDATE bulk_undo SET made_at = made_at - 7200");
  EXPECT_EQ(server
                .Post("/api/illusts/bulk/undo",
                      R"({"undoToken":")" + std::string(done.at("undoToken").as_string()) + R"("})")
                .status,
            400);
  // The refused undo left the links of the second action in place on all eight.
  EXPECT_EQ(Tagged("added").size(), 8u);
}

TEST_F(IllustBulk, theGuardAndTheMethodCheckComeFirst) {
  const Rows before = Everything();
  // If this got through, it would delete the whole archive, so the final comparison would show it.
  const std::string body = R"({"action":"delete","query":""})";
  // Each header is sent alone, so either one must be enough for a refusal. The body carries no
  // undoToken, yet the undo path answers 403 too: the guard comes before the body is looked at.
  for (const auto& headers : std::vector<std::vector<std::pair<std::string, std::string>>>{
           {{"Origin", "https://evil.example"}}, {{"Sec-Fetch-Site", "cross-site"}}}) {
    for (const std::string path : {"/api/illusts/bulk", "/api/illusts/bulk/undo"}) {
      EXPECT_EQ(testing::Fetch(server.Port(), "POST", path, body, headers).status, 403);
    }
  }
  for (const std::string path : {"/api/illusts/bulk", "/api/illusts/bulk/undo"}) {
    auto reply = server.Send("DELETE", path, body);
    EXPECT_EQ(reply.status, 405);
    EXPECT_EQ(reply.body, R"("MethodNotAllowed: Only POST method is allowed.")");
  }
  EXPECT_EQ(Everything(), before);
}

// Illustrations registered through the API, with their image and thumbnail files.
class IllustBulkDelete : public ::testing::Test {
 protected:
  // `tags` is JSON array text, put into the request as it stands. The tests give each image its
  // own width, so no two have the same content.
  std::string Register(int width, const std::string& tags) {
    testing::Bytes pixels(size_t(width) * 300 * 3);
    // Dividing by 3 gives the three channels of a pixel the same value, a grey from 0 to 250.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i / 3 % 251);
    auto png = testing::WritePng(width, 300, PNG_FORMAT_RGB, pixels.data());
    auto reply = server.Post("/api/illusts/register", R"({"base64":")" + testing::DataURL(png) +
                                                          R"(","tags":)" + tags + "}");
    EXPECT_EQ(reply.status, 200) << reply.body;
    // The identifier is read from the database as the row with the highest key, which is the
    // illustration just registered.
    return QueryRows(database(), "SELECT illust_id FROM illusts ORDER BY id DESC LIMIT 1")[0][0];
  }
  fs::path database() const { return server.Dir() / "data/database.sqlite"; }
  // The files in data/illusts and data/thumbs, as "folder/name".
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const char* folder : {"illusts", "thumbs"}) {
      for (const auto& entry : fs::directory_iterator(server.Dir() / "data" / folder)) {
        names.push_back(std::string(folder) + "/" + entry.path().filename().string());
      }
    }
    // Directory iteration has no defined order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    return names;
  }
  testing::TestServer server;
};

TEST_F(IllustBulkDelete, removesRecordsFilesAndThumbnailsAndLeavesCountsAndBooksRight) {
  MakeTag(server.Client(), "gone", "Gone");
  MakeTag(server.Client(), "kept", "Kept");
  const std::string a = Register(400, R"(["gone","kept"])");
  const std::string b = Register(700, R"(["gone"])");
  const std::string c = Register(500, R"(["kept"])");
  auto& client = server.Client();
  const auto& ctx = app::Context::Background();
  // The book holds one illustration that will be deleted and one that stays, to show that only the
  // deleted one leaves it.
  testing::MakeBook(client, "book", "Book",
                    client.Illust.Query().Where(store::illust::IllustIDIn({a, c})).AllX(ctx));

  auto reply = server.Post("/api/illusts/bulk", R"({"action":"delete","query":"tag=gone"})");
  ASSERT_EQ(reply.status, 200) << reply.body;
  // Both a and b carry the tag. The token is null although two were changed: a deletion offers no
  // undo.
  EXPECT_EQ(reply.body, R"({"changed":2,"undoToken":null})");
  // The full listing is compared, so a leftover image or thumbnail of a or b would fail here.
  EXPECT_EQ(Files(),
            (std::vector<std::string>{"illusts/" + c + ".webp", "thumbs/" + c + "_320.webp"}));
  EXPECT_EQ(server.Get("/api/illusts/count").body, "1");
  EXPECT_EQ(server.Get("/api/illusts/count?tagID=gone").body, "0");
  // This tag had a and c, so its count must fall from 2 to 1 although the filter never named it.
  EXPECT_EQ(server.Get("/api/illusts/count?tagID=kept").body, "1");
  auto books = JSONBody(server.Get("/api/books/all/"));
  EXPECT_EQ(books.at(0).at("illusts"), boost::json::array({boost::json::string(c)}));
  // The checksum rows must go with the files; only those of c may remain.
  EXPECT_EQ(QueryRows(database(),
                      "SELECT COUNT(*) FROM file_checksums WHERE illust_id != '" + c + "'")[0][0],
            "0");
  EXPECT_EQ(server.Get("/media/illusts/" + a + ".webp").status, 404);

  // By list too; an empty selection deletes nothing.
  EXPECT_EQ(server.Post("/api/illusts/bulk", R"({"action":"delete","query":"tag=gone"})").body,
            R"({"changed":0,"undoToken":null})");
  EXPECT_EQ(
      server.Post("/api/illusts/bulk", R"({"action":"delete","illustIDs":[")" + c + R"("]})").body,
      R"({"changed":1,"undoToken":null})");
  EXPECT_TRUE(Files().empty());
  EXPECT_TRUE(server.Notices().empty());
}

}  // namespace
}  // namespace vistrelle
