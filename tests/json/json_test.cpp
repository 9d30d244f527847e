/*
 * Pins how Encode writes described structs and strings, and how ParseFirst followed by Read fills
 * a struct from the first JSON value in a text. Either reading step can refuse, so the parse
 * result is checked before it is dereferenced. Parsing with Strings::Referenced is held against
 * the copying parse: both must accept, refuse and yield the same, but an InPlaceString may then
 * point into the text, which must outlive it.
 */
#include "json/json.hpp"

#include "json/in_place.hpp"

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
// Boost.Describe knows a member only if it is listed here, and the first test expects the output
// in this order.
BOOST_DESCRIBE_STRUCT(Record, (), (illustID, originalURL, tags, items, flag, parent))

TEST(JsonWriteTest, fieldsInDeclarationOrderAndNeverFilledListsAsNull) {
  Record r;
  r.illustID = "abc";
  r.tags = {"x", "y"};
  EXPECT_EQ(Encode(r),
            R"({"illustID":"abc","originalURL":"","tags":["x","y"],"items":null,"flag":false,)"
            R"("parent":null})");
  // An optional list that is set but empty is written as [], unlike the unset one above, which
  // gives null.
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
  // The null arrives under a key that differs in case from originalURL, so it covers folding too,
  // and the text after the closing brace must not fail the parse.
  auto j =
      ParseFirst(R"({"ILLUSTID":"folded","illustID":"exact","unknown":[1,{"a":2}],"tags":["t"],)"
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
  for (const char* body :
       {R"({"illustID":5})", R"({"tags":"x"})", R"({"tags":[1]})", R"({"flag":"true"})", R"([1,2])",
        R"({"illustID":)", "", "   ", "{'a':1}"}) {
    Record r;
    auto j = ParseFirst(body);
    // The refusal may come from either step, and && keeps an empty parse result from being
    // dereferenced.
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

struct Upload {
  InPlaceString data;
  std::string name;
  std::vector<std::string> tags;
};
BOOST_DESCRIBE_STRUCT(Upload, (), (data, name, tags))

TEST(JsonReadTest, referencedStringsReadAsCopiedOnesDo) {
  for (const char* body : {
           R"({"data":"plain","name":"n","tags":["a","b"]})",
           R"({"data":"esc\"aped\\ \/ \u00e9","name":"\u65e5\n","tags":["\t",""]})",
           R"({"DATA":"folded","Data":null,"unknown":"x"})",
           "{\"data\":\"日本語 é\",\"name\":\"\"}",
           R"({"data":"x\ty","name":"one"} {"data":"second"})",
           R"({"data":5})",
           R"({"tags":[1]})",
           R"({"data":"unterminated)",
       }) {
    SCOPED_TRACE(body);
    auto copied = ParseFirst(body);
    auto referenced = ParseFirst(body, Strings::Referenced);
    ASSERT_EQ(copied.has_value(), referenced.has_value());
    if (!copied) continue;
    Upload fromCopy, fromText;
    const bool read = Read(*copied, fromCopy);
    ASSERT_EQ(Read(*referenced, fromText), read);
    if (read) EXPECT_EQ(Encode(fromText), Encode(fromCopy));
  }
}

TEST(JsonReadTest, aReferencedStringWithoutEscapesIsAViewIntoTheText) {
  const std::string body = R"({"data":"data:image/png;base64,AAAA","name":"n"})";
  auto j = ParseFirst(body, Strings::Referenced);
  Upload u;
  ASSERT_TRUE(j && Read(*j, u));
  EXPECT_TRUE(u.data.InText());
  // Equal addresses show that no copy was made. The search passes over the key, where a quote
  // follows data, and first matches at offset 9, the start of the value.
  EXPECT_EQ(u.data.View().data(), body.data() + body.find("data:"));
  EXPECT_EQ(u.data.View(), "data:image/png;base64,AAAA");

  // An escape anywhere in the string gives a decoded copy instead, as does a copying parse.
  const std::string escaped = R"({"data":"data:image\/png;base64,AAAA"})";
  const std::pair<const std::string*, Strings> copies[] = {
      {&escaped, Strings::Referenced}, {&escaped, Strings::Copied}, {&body, Strings::Copied}};
  for (const auto& [text, strings] : copies) {
    SCOPED_TRACE(*text);
    auto parsed = ParseFirst(*text, strings);
    Upload copy;
    ASSERT_TRUE(parsed && Read(*parsed, copy));
    EXPECT_FALSE(copy.data.InText());
    EXPECT_EQ(copy.data.View(), "data:image/png;base64,AAAA");
  }
}

// A string left in the text is held in the value as a short string starting with 0xFF: a string
// that really starts so is not valid UTF-8 and is refused, never taken for such a reference.
TEST(JsonReadTest, invalidUtf8InAStringIsRefused) {
  // Keep the 0xFF literal apart from the letters: a hex escape runs on through following hex
  // digits, so an a written straight after it would join the escape.
  const std::string forged = "{\"name\":\"\xFF" + std::string(16, 'a') + "\"}";
  EXPECT_FALSE(ParseFirst(forged));
  EXPECT_FALSE(ParseFirst(forged, Strings::Referenced));
}

TEST(JsonReadTest, deepNestingIsRefusedNotACrash) {
  // The brackets are never closed, so the text is malformed at any depth; what matters here is
  // that the call returns instead of exhausting the stack.
  std::string deep(100000, '[');
  EXPECT_FALSE(ParseFirst(deep));
}

}  // namespace
}  // namespace vistrelle::json
