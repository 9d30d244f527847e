// Tag update and deletion through the real server.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/tag_api.hpp"

namespace vistrelle {
namespace {

namespace json = boost::json;
using testing::Rows;
using testing::Texts;

// Drives tag update and deletion over HTTP against a running server, then checks the reply
// together with the stored rows. Update tests start from the two tags registered in SetUp and go
// through ExpectUpdated or ExpectRefused; the latter compares State from before and after, so a
// refused request must leave tags, parents and aliases as they were. Delete tests register their
// own tags and compare whole tables. Failures inside the store are provoked with SQL triggers that
// abort the write.
class TagUpdate : public testing::TagApi {
 protected:
  void SetUp() override {
    other = Registered("work", "Other", json::array{"taken"});
    id = Registered("character", "Name", json::array{"one", "two"});
  }

  testing::HttpReply Update(json::object body) {
    return server.Patch("/api/tags/update", json::serialize(body));
  }
  void ExpectUpdated(json::object body) {
    // Serialized before body is moved from below; it tells which request failed when a test sends
    // several.
    SCOPED_TRACE(json::serialize(body));
    auto reply = Update(std::move(body));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, R"("Tag updated successfully.")");
  }
  // Everything an update may touch: every tag with its parent, and every alias row with its owner.
  Rows State() const {
    // A tag row's tag_children holds the id of its parent, as the join shows. The LEFT JOIN keeps
    // tags without a parent, and COALESCE turns the missing name into the text 'NULL'.
    auto rows = Select(
        "SELECT t.official_name, COALESCE(p.official_name, 'NULL') FROM tags t "
        "LEFT JOIN tags p ON p.id = t.tag_children ORDER BY t.id");
    // Here tag_aliases is the id of the owning tag. The alias id is selected too, so a row
    // replaced by one with another id counts as a change even if text and owner are equal.
    auto aliases = Select(
        "SELECT a.id, a.alias, COALESCE(t.official_name, 'NULL') FROM tag_alias a "
        "LEFT JOIN tags t ON t.id = a.tag_aliases ORDER BY a.id");
    rows.insert(rows.end(), aliases.begin(), aliases.end());
    return rows;
  }
  // An empty notice means that the refusal must raise none; otherwise exactly one more notice must
  // appear, with the given text as its whole first line.
  void ExpectRefused(json::object body, int status, const std::string& message,
                     const std::string& notice) {
    SCOPED_TRACE(json::serialize(body));
    const auto before = State();
    // Only the increase is checked, so one test can send several refusals in a row.
    const auto notices = server.Notices().size();
    auto reply = Update(std::move(body));
    EXPECT_EQ(reply.status, status);
    EXPECT_EQ(reply.body, "\"" + message + "\"");
    EXPECT_EQ(State(), before);
    if (notice.empty()) {
      EXPECT_EQ(server.Notices().size(), notices);
    } else {
      // ASSERT leaves the function on a mismatch, so back() is not called on an empty list.
      ASSERT_EQ(server.Notices().size(), notices + 1);
      EXPECT_TRUE(server.Notices().back().starts_with(notice + "\n")) << server.Notices().back();
    }
  }

  // Tests update id; other supplies a name, an alias text and a parent that belong to another tag.
  std::string other, id;
};

// State includes alias ids, so the existing rows have to be kept, not recreated under new ids.
TEST_F(TagUpdate, restatingTheCurrentStateChangesNothing) {
  const auto before = State();
  const auto shown = Find(id);
  ExpectUpdated({{"tagID", id}, {"officialName", "Name"}, {"aliases", {"one", "two"}}});
  EXPECT_EQ(State(), before);
  EXPECT_EQ(Find(id), shown);
}

TEST_F(TagUpdate, droppedAliasesStayWithoutOwnerAndAreTakenUpAgain) {
  // The list is the complete new set: "two" is kept, while "one" loses its owner but not its row.
  ExpectUpdated({{"tagID", id}, {"officialName", "Name"}, {"aliases", {"two"}}});
  EXPECT_EQ(AliasRows(), (Rows{{"taken", "Other"}, {"one", "NULL"}, {"two", "Name"}}));
  // Null, an empty array and, after the loop, an absent key all mean no aliases. The first request
  // detaches "two"; the others find nothing left to detach.
  for (auto none : {json::value(nullptr), json::value(json::array{})}) {
    ExpectUpdated({{"tagID", id}, {"officialName", "Name"}, {"aliases", none}});
  }
  ExpectUpdated({{"tagID", id}, {"officialName", "Name"}});
  EXPECT_EQ(AliasRows(), (Rows{{"taken", "Other"}, {"one", "NULL"}, {"two", "NULL"}}));
  EXPECT_TRUE(Find(id).at("aliases").is_null());

  // The same rows come back; a text listed twice and an empty text add nothing.
  ExpectUpdated(
      {{"tagID", id}, {"officialName", "Name"}, {"aliases", {"two", "", "one", "two", "Two"}}});
  // Five texts give three rows: the empty one and the second "two" are dropped, "one" and "two"
  // get their ownerless rows back, and "Two" is new because case matters.
  EXPECT_EQ(AliasRows(),
            (Rows{{"taken", "Other"}, {"one", "Name"}, {"two", "Name"}, {"Two", "Name"}}));
  EXPECT_EQ(Find(id).at("aliases"), Texts({"one", "two", "Two"}));
}

TEST_F(TagUpdate, anAliasTextOfAnotherTagGetsARowOfItsOwn) {
  // Only ownerless rows are taken up again. "taken" still belongs to Other, so a second row with
  // the same text is added and Other keeps its own.
  ExpectUpdated({{"tagID", id}, {"officialName", "Name"}, {"aliases", {"taken"}}});
  EXPECT_EQ(AliasRows(),
            (Rows{{"taken", "Other"}, {"one", "NULL"}, {"two", "NULL"}, {"taken", "Name"}}));
  EXPECT_EQ(Find(other).at("aliases"), Texts({"taken"}));
}

TEST_F(TagUpdate, theOfficialNameIsAlwaysWritten) {
  ExpectUpdated({{"tagID", id}, {"officialName", "Renamed"}, {"aliases", {"one", "two"}}});
  EXPECT_EQ(Find(id).at("officialName").as_string(), "Renamed");
  // Leaving officialName out stores an empty name instead of keeping the old one, so a caller must
  // send the name with every update.
  ExpectUpdated({{"tagID", id}});
  EXPECT_EQ(Find(id).at("officialName").as_string(), "");
}

TEST_F(TagUpdate, anotherTagsOfficialNameIsRefusedAndNothingChanges) {
  // The request also carries a new alias and a parent; either would show in State if it were saved
  // despite the name conflict.
  ExpectRefused(
      {{"tagID", id}, {"officialName", "Other"}, {"aliases", {"new"}}, {"parentTagID", other}}, 400,
      "TagAlreadyExists: Tag already exists.", "タグの登録情報の更新に失敗しました。");
}

TEST_F(TagUpdate, parentsAreSetAndClearedButNoLoopIsAllowed) {
  // Builds the chain Name, Child, Grandchild from the top down; Aside stands apart as a valid
  // parent.
  const auto child = Registered("character", "Child", json::array{}, id);
  const auto grandchild = Registered("character", "Grandchild", json::array{}, child);
  const auto aside = Registered("character", "Aside");

  const std::string loop = "RecursiveParentage: Parent tag cannot be a child of the child tag.";
  // The tag itself, its child and its grandchild would each close a loop. The alias "x" would
  // reveal a partial save, and the empty notice shows that a loop is refused without one.
  for (const auto& parent : {id, child, grandchild}) {
    ExpectRefused(
        {{"tagID", id}, {"officialName", "Name"}, {"aliases", {"x"}}, {"parentTagID", parent}}, 400,
        loop, "");
  }
  // From further down the chain too: Child under its own grandchild.
  ExpectRefused({{"tagID", child}, {"officialName", "Child"}, {"parentTagID", grandchild}}, 400,
                loop, "");

  ExpectUpdated(
      {{"tagID", id}, {"officialName", "Name"}, {"aliases", {"one"}}, {"parentTagID", aside}});
  EXPECT_EQ(Find(id).at("parent").at("tagID"), json::value(aside));
  EXPECT_EQ(Find(aside).at("children"), Texts({"Name"}));
  // Moving a grandchild up under its grandparent is no loop.
  ExpectUpdated({{"tagID", grandchild}, {"officialName", "Grandchild"}, {"parentTagID", id}});
  // Grandchild has moved from Child to Name, which now has both as direct children.
  EXPECT_EQ(Find(id).at("children"), Texts({"Child", "Grandchild"}));

  // An absent parentTagID clears the parent, just as an absent alias list clears the aliases.
  ExpectUpdated({{"tagID", id}, {"officialName", "Name"}, {"aliases", {"one"}}});
  EXPECT_TRUE(Find(id).at("parent").is_null());
}

TEST_F(TagUpdate, unknownTagsAndBadRequestsChangeNothing) {
  const std::string readFailed = "データベースからのタグの取得に失敗しました。";
  // An empty or unknown identifier is answered as a failed read with 500, not 404. An unknown
  // parent has its own message but the same notice.
  ExpectRefused({{"tagID", ""}, {"officialName", "X"}}, 500, "InternalError: Failed to get tag.",
                readFailed);
  ExpectRefused({{"tagID", "noSuchTag000"}, {"officialName", "X"}, {"aliases", {"new"}}}, 500,
                "InternalError: Failed to get tag.", readFailed);
  ExpectRefused(
      {{"tagID", id}, {"officialName", "X"}, {"aliases", {"new"}}, {"parentTagID", "noSuchTag000"}},
      500, "InternalError: Failed to get parent tag.", readFailed);

  const auto before = State();
  // No JSON at all, JSON that is not an object, and an alias that is not a string get the same
  // answer.
  for (std::string body : {"", "[1]", R"({"aliases":[1]})"}) {
    auto reply = server.Patch("/api/tags/update", body);
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, R"("Invalid request payload")");
  }
  auto reply = server.Post("/api/tags/update", "{}");
  EXPECT_EQ(reply.status, 405);
  EXPECT_EQ(reply.body, R"("MethodNotAllowed: Only PATCH method is allowed.")");
  EXPECT_EQ(State(), before);
}

TEST_F(TagUpdate, aFailedSaveTakesBackTheAliasRowsAndTheParent) {
  // The trigger fires on updates that set official_name, so the name write fails; the alias "new"
  // and the parent from the same request must not survive it.
  testing::ExecRawSQL(database(),
                      "CREATE TRIGGER refuse BEFORE UPDATE OF official_name ON tags "
                      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  ExpectRefused(
      {{"tagID", id}, {"officialName", "New"}, {"aliases", {"new", "one"}}, {"parentTagID", other}},
      500, "InternalError: Failed to update tag.", "タグの登録情報の更新に失敗しました。");
}

class TagDelete : public testing::TagApi {
 protected:
  testing::HttpReply Delete(const std::string& tagID) {
    return server.Delete("/api/tags/delete", json::serialize(json::object{{"tagID", tagID}}));
  }
};

TEST_F(TagDelete, takesItsAliasesAndLinksButLeavesChildrenIllustsAndDetachedAliases) {
  const auto id = Registered("work", "Doomed", json::array{"gone", "gone too", "detached"});
  // Leaving "detached" out of the list takes its owner away, which gives an ownerless alias row
  // that the deletion must not touch.
  server.Patch("/api/tags/update",
               json::serialize(json::object{
                   {"tagID", id}, {"officialName", "Doomed"}, {"aliases", {"gone", "gone too"}}}));
  Registered("character", "Child", json::array{"stays"}, id);
  auto doomed =
      server.Client().Tag.Query().Where(store::tag::TagIDEQ(id)).OnlyX(app::Context::Background());
  for (std::string illust : {"illust000001", "illust000002", "illust000003"}) {
    testing::MakeIllust(server.Client(), illust, testing::ArchiveTime(0), {doomed});
  }

  auto reply = Delete(id);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, R"("Tag deleted successfully.")");
  // Child survives with its parent link cleared.
  EXPECT_EQ(Select("SELECT official_name, tag_children FROM tags"), (Rows{{"Child", "NULL"}}));
  EXPECT_EQ(AliasRows(), (Rows{{"detached", "NULL"}, {"stays", "Child"}}));
  EXPECT_EQ(Count("illusts"), "3");
  // The three links to the deleted tag are gone, although the three illusts remain.
  EXPECT_EQ(Count("illust_tags"), "0");
}

TEST_F(TagDelete, anUnknownIdentifierIsNoFailureAndBadRequestsAreRefused) {
  Registered("work", "Kept");
  // Deleting an unknown tag is answered like a success, so repeating a deletion is no error.
  auto reply = Delete("noSuchTag000");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, R"("Tag deleted successfully.")");
  reply = server.Delete("/api/tags/delete", "not json");
  EXPECT_EQ(reply.status, 400);
  reply = server.Patch("/api/tags/delete", R"({"tagID":"x"})");
  EXPECT_EQ(reply.status, 405);
  EXPECT_EQ(reply.body, R"("MethodNotAllowed: Only DELETE method is allowed.")");
  EXPECT_EQ(Count("tags"), "1");
}

TEST_F(TagDelete, aStoreFailureIsAnswered500) {
  const auto id = Registered("work", "Kept");
  testing::ExecRawSQL(database(),
                      "CREATE TRIGGER refuse BEFORE DELETE ON tags "
                      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto reply = Delete(id);
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.body, R"("InternalError: Failed to delete tag.")");
  // Checked with ASSERT because the next line indexes the first notice.
  ASSERT_EQ(server.Notices().size(), 1u);
  EXPECT_TRUE(server.Notices()[0].starts_with("タグの削除に失敗しました。\n"));
  EXPECT_EQ(Count("tags"), "1");
}

}  // namespace
}  // namespace vistrelle
