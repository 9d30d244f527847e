#include "json/json.hpp"

#include <gtest/gtest.h>

namespace vistrelle::json {
namespace {

struct Inner {
  std::string name;
  int64_t count = 0;
};
BOOST_DESCRIBE_STRUCT(Inner, (), (name, count))

struct Record {
  std::string illustID;
  std::string originalURL;
  std::vector<std::string> tags;
  std::optional<std::vector<Inner>> items;
  bool flag = false;
  std::shared_ptr<Inner> parent;
};
BOOST_DESCRIBE_STRUCT(Record, (), (illustID, originalURL, tags, items, flag, parent))

TEST(JsonWriteTest, fieldsInDeclarationOrderAndNeverFilledListsAsNull) {
  Record r;
  r.illustID = "abc";
  r.tags = {"x", "y"};
  EXPECT_EQ(Encode(r),
            R"({"illustID":"abc","originalURL":"","tags":["x","y"],"items":null,"flag":false,)"
            R"("parent":null})");
  r.items = std::vector<Inner>{};
  r.parent = std::make_shared<Inner>(Inner{"p", 2});
  EXPECT_EQ(Encode(r),
            R"({"illustID":"abc","originalURL":"","tags":["x","y"],"items":[],"flag":false,)"
            R"("parent":{"name":"p","count":2}})");
}

TEST(JsonWriteTest, escapesHtmlSignificantCharactersAndLineSeparators) {
  struct Case {
    std::string in, out;
  };
  for (const auto& c : std::vector<Case>{
           {"a&b", R"("a\u0026b")"},
           {"<script>", R"("\u003cscript\u003e")"},
           {"\xE2\x80\xA8|\xE2\x80\xA9", R"("\u2028|\u2029")"},
           {"quote\" back\\ nl\n tab\t", R"("quote\" back\\ nl\n tab\t")"},
           {std::string("\x01", 1), R"("\u0001")"},
           {"日本語 é", "\"日本語 é\""},
       }) {
    EXPECT_EQ(Encode(c.in), c.out);
  }
}

TEST(JsonReadTest, mapsKeysExactlyThenIgnoringCaseAndSkipsUnknownOnes) {
  Record r;
  r.originalURL = "kept";
  auto j = ParseFirst(
      R"({"ILLUSTID":"folded","illustID":"exact","unknown":[1,{"a":2}],"tags":["t"],)"
      R"("originalurl":null,"items":[{"Name":"n","count":3}]} trailing garbage)");
  ASSERT_TRUE(j);
  ASSERT_TRUE(Read(*j, r));
  EXPECT_EQ(r.illustID, "exact");
  EXPECT_EQ(r.originalURL, "kept") << "null leaves a field as it was";
  EXPECT_EQ(r.tags, std::vector<std::string>{"t"});
  ASSERT_TRUE(r.items);
  EXPECT_EQ((*r.items)[0].name, "n");
  EXPECT_EQ((*r.items)[0].count, 3);
}

TEST(JsonReadTest, refusesWrongTypesAndMalformedText) {
  for (const char* body : {R"({"illustID":5})", R"({"tags":"x"})", R"({"tags":[1]})",
                           R"({"flag":"true"})", R"([1,2])", R"({"illustID":)", "", "   ",
                           "{'a':1}"}) {
    Record r;
    auto j = ParseFirst(body);
    EXPECT_FALSE(j && Read(*j, r)) << body;
  }
}

TEST(JsonReadTest, emptyObjectAndNullBodySucceedLeavingTheRecordEmpty) {
  for (const char* body : {"{}", "null", " {} {"}) {
    Record r;
    auto j = ParseFirst(body);
    ASSERT_TRUE(j) << body;
    EXPECT_TRUE(Read(*j, r)) << body;
    EXPECT_EQ(r.illustID, "");
  }
}

TEST(JsonReadTest, deepNestingIsRefusedNotACrash) {
  std::string deep(100000, '[');
  EXPECT_FALSE(ParseFirst(deep));
}

}  // namespace
}  // namespace vistrelle::json
