// Tag registration through the real server.

#include <gtest/gtest.h>

#include <string>

#include "support/tag_api.hpp"

namespace vistrelle {
namespace {

namespace json = boost::json;
using testing::Rows;
using testing::Texts;

// Sends tag registrations to the server and checks the outcome in the HTTP reply, the rows of tags
// and tag_alias, and the notices shown. Two derived fixtures run one test body over a list of tag
// types. The refusal tests compare whole-table totals with what earlier accepted registrations
// left, so a partly stored tag would show as a higher count.
class TagRegister : public testing::TagApi {
 protected:
  // Nothing at all was stored by a refused registration.
  void ExpectNothingStoredBeyond(const std::string& tags, const std::string& aliases) {
    // Both arguments are row totals written as text, and they include rows from registrations that
    // succeeded earlier in the test.
    EXPECT_EQ(Count("tags"), tags);
    EXPECT_EQ(Count("tag_alias"), aliases);
  }
  bool NoticeShown(const std::string& text) {
    for (const auto& notice : server.Notices()) {
      // The newline right after text means it must be the notice's full first line. Notices from
      // earlier requests in the same test match too.
      if (notice.starts_with(text + "\n(詳細ログ: Error occurred at function ")) return true;
    }
    return false;
  }
};

class TagRegisterTypes : public TagRegister, public ::testing::WithParamInterface<std::string> {};

TEST_P(TagRegisterTypes, eachTagTypeIsStoredAndAnsweredWithAnEmptyBody) {
  auto reply = Register(RegisterBody(GetParam(), "Name", json::array{"alias"}));
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "");
  EXPECT_FALSE(reply.HasHeader("Content-Type"));
  // Values come back as text, with SQL NULL as the word NULL. Comparing the whole result also
  // proves that exactly one tag exists.
  EXPECT_EQ(Select("SELECT tag_type, official_name, tag_children, length(tag_id) FROM tags"),
            (Rows{{GetParam(), "Name", "NULL", "12"}}));
  EXPECT_EQ(AliasRows(), (Rows{{"alias", "Name"}}));
  EXPECT_TRUE(server.Notices().empty());
}
INSTANTIATE_TEST_SUITE_P(Types, TagRegisterTypes,
                         ::testing::Values("work", "character", "author", "other"));

// A fixture of its own, because googletest runs a value list against every TEST_P of the fixture
// it is instantiated for.
class TagRegisterBadTypes : public TagRegister,
                            public ::testing::WithParamInterface<std::string> {};

TEST_P(TagRegisterBadTypes, aTypeOutsideTheFourIsRefusedAndNothingIsStored) {
  auto reply = Register(RegisterBody(GetParam(), "Name", json::array{"a", "b"}));
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(reply.body,
            R"("InvalidTagType: Tag type must be one of work, character, author, other.")");
  EXPECT_TRUE(NoticeShown("タグの種類が不正です。"));
  ExpectNothingStoredBeyond("0", "0");
}
// The near misses show that the type is matched exactly, with no trimming and no case folding.
INSTANTIATE_TEST_SUITE_P(Types, TagRegisterBadTypes,
                         ::testing::Values("Work", "WORK", " work", "work ", "", "tag"));

TEST_F(TagRegister, missingNullOrEmptyAliasesGiveATagWithoutAliases) {
  for (std::string body : {R"({"tagType":"work","officialName":"A"})",
                           R"({"tagType":"work","officialName":"B","aliases":null})",
                           R"({"tagType":"work","officialName":"C","aliases":[]})"}) {
    SCOPED_TRACE(body);
    EXPECT_EQ(Register(body).status, 200);
  }
  EXPECT_EQ(Count("tags"), "3");
  EXPECT_EQ(Count("tag_alias"), "0");
  EXPECT_TRUE(Find(TagIDOf("B")).at("aliases").is_null());
}

TEST_F(TagRegister, everyAliasTextGetsARowOfItsOwnEvenEmptyOrRepeated) {
  Registered("character", "Other", json::array{"shared"});
  const auto id = Registered("character", "Mine", json::array{"", "twice", "twice", "shared"});
  // Five texts give five rows: a repeat within one tag and a text that another tag already owns
  // are both kept.
  EXPECT_EQ(AliasRows(), (Rows{{"shared", "Other"},
                               {"", "Mine"},
                               {"twice", "Mine"},
                               {"twice", "Mine"},
                               {"shared", "Mine"}}));
  // Replies leave the empty text out.
  EXPECT_EQ(Find(id).at("aliases"), Texts({"twice", "twice", "shared"}));
  EXPECT_EQ(Find(TagIDOf("Other")).at("aliases"), Texts({"shared"}));
}

TEST_F(TagRegister, aRepeatedOfficialNameIsRefusedAndLeavesNoAliasRowsBehind) {
  Registered("work", "Taken", json::array{"x"});
  Registered("work", "");
  for (std::string name : {"Taken", ""}) {
    SCOPED_TRACE(name);
    // The type differs from the stored "work", so the name alone decides the clash.
    auto reply = Register(RegisterBody("author", name, json::array{"y", "z"}));
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, R"("TagAlreadyExists: Tag already exists.")");
  }
  EXPECT_TRUE(NoticeShown("タグの登録に失敗しました。"));
  // The two tags and the alias "x" remain, while "y" and "z" were kept in neither round.
  ExpectNothingStoredBeyond("2", "1");
  // The name differs from "Taken" only in letter case, so it is another name.
  EXPECT_EQ(Register(RegisterBody("work", "taken")).status, 200);
}

TEST_F(TagRegister, aParentIsLinkedByItsIdentifier) {
  const auto parent = Registered("work", "Series");
  const auto child = Registered("character", "Hero", json::array{"h"}, parent);
  auto shown = Find(child);
  EXPECT_EQ(shown.at("parent").at("tagID"), json::value(parent));
  EXPECT_EQ(Find(parent).at("children"), Texts({"Hero"}));
}

TEST_F(TagRegister, anUnknownParentIsRefusedAndNothingIsStored) {
  Registered("work", "Series");
  auto reply = Register(RegisterBody("character", "Hero", json::array{"h"}, "noSuchTag000"));
  EXPECT_EQ(reply.status, 404);
  EXPECT_EQ(reply.body, R"("NotFound: Parent tag not found.")");
  EXPECT_TRUE(NoticeShown("タグの登録に失敗しました。"));
  ExpectNothingStoredBeyond("1", "0");
}

TEST_F(TagRegister, aBodyThatIsNotARegistrationGetsOnly400) {
  // The last two are valid JSON with a value of the wrong type: a number for tagType, and a string
  // where aliases needs a list.
  for (std::string body : {"", "not json", R"({"tagType":1})", R"({"aliases":"x"})"}) {
    SCOPED_TRACE(body);
    auto reply = Register(body);
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, R"("Invalid request payload")");
  }
  EXPECT_TRUE(server.Notices().empty());
  ExpectNothingStoredBeyond("0", "0");
  auto reply = server.Get("/api/tags/register");
  EXPECT_EQ(reply.status, 405);
  EXPECT_EQ(reply.body, R"("MethodNotAllowed: Only POST method is allowed.")");
}

TEST_F(TagRegister, aStoreFailureIsAnswered500AndRollsEverythingBack) {
  // The link to the parent is the last write; failing it must take the tag and aliases back too.
  const auto parent = Registered("work", "Series");
  // The trigger aborts just those inserts into tags that carry a parent. Series is already stored
  // when it is created.
  testing::ExecRawSQL(database(),
                      "CREATE TRIGGER refuse BEFORE INSERT ON tags WHEN NEW.tag_children IS NOT "
                      "NULL BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto reply = Register(RegisterBody("character", "Hero", json::array{"h", "i"}, parent));
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.body, R"("InternalError: Failed to register tag.")");
  EXPECT_TRUE(NoticeShown("タグの登録に失敗しました。"));
  ExpectNothingStoredBeyond("1", "0");

  testing::ExecRawSQL(database(),
                      "CREATE TRIGGER refuseAlias BEFORE INSERT ON tag_alias "
                      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  // Plain has no parent, so the first trigger, still in place, lets it pass and the alias trigger
  // is the one that fails. The different notice text tells the two failures apart.
  reply = Register(RegisterBody("character", "Plain", json::array{"h"}));
  EXPECT_EQ(reply.status, 500);
  EXPECT_TRUE(NoticeShown("タグの別名の登録に失敗しました。"));
  // Plain itself is missing from the total: a tag is not kept when its aliases cannot be stored.
  ExpectNothingStoredBeyond("1", "0");
}

}  // namespace
}  // namespace vistrelle
