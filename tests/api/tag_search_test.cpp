// Tag search, lookup and listing through the real server.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "support/tag_api.hpp"

namespace vistrelle {
namespace {

namespace json = boost::json;
using testing::Texts;
using NameSet = std::set<std::string>;

// `text` with every byte outside the unreserved set percent-escaped.
std::string Escape(const std::string& text) {
  // A UTF-8 letter is escaped byte by byte, so "ミ" becomes "%E3%83%9F", and a space becomes "%20",
  // not "+". The loop variable is unsigned because std::isalnum is undefined for negative values,
  // which bytes above 0x7F would be where char is signed.
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

// "2026-12-16T18:28:54.1234+09:00": to the second, a fraction without trailing zeros, a zone.
bool IsRFC3339(const std::string& t) {
  // Running past the end counts as "not a digit", so callers may probe any position without
  // checking the length first. The loop over the fraction relies on this to stop at the end of the
  // text.
  auto digits = [&](size_t from, size_t n) {
    for (size_t i = from; i < from + n; ++i) {
      if (i >= t.size() || !std::isdigit(static_cast<unsigned char>(t[i]))) return false;
    }
    return true;
  };
  // Twenty is the 19 characters up to the seconds plus at least one for the zone. It also makes
  // the fixed positions below, and t[19] after them, valid to read.
  if (t.size() < 20 || !digits(0, 4) || t[4] != '-' || !digits(5, 2) || t[7] != '-' ||
      !digits(8, 2) || t[10] != 'T' || !digits(11, 2) || t[13] != ':' || !digits(14, 2) ||
      t[16] != ':' || !digits(17, 2)) {
    return false;
  }
  // Position 19 is the first character after the seconds, either the dot of a fraction or the
  // start of the zone.
  size_t i = 19;
  if (t[i] == '.') {
    // After the loop, i stands just past the last digit. "54.Z" leaves i equal to start and is
    // refused. "54.120Z" is refused for its last zero, while "54.12Z" goes on with i at the "Z".
    const size_t start = ++i;
    while (digits(i, 1)) ++i;
    if (i == start || t[i - 1] == '0') return false;
  }
  // If the text ends with the fraction, i equals its length, substr gives an empty zone and the
  // result is false.
  const std::string zone = t.substr(i);
  // An offset is six characters, as in "+09:00". The sign and colon are looked up within zone, but
  // digits() counts from the start of t, hence i + 1 for the hours and i + 4 for the minutes.
  return zone == "Z" || (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') &&
                         digits(i + 1, 2) && zone[3] == ':' && digits(i + 4, 2));
}

class TagSearch : public testing::TagApi {
 protected:
  // Only the query is escaped. The extra text goes into the URL as it stands, so it must bring its
  // own "&" and any escapes; the exclusion test uses this to send both a plain comma and "%2C".
  // The checks are EXPECT because a fatal ASSERT cannot be used in a function that returns a
  // value.
  json::value Search(const std::string& query, const std::string& extra = "") {
    auto reply = server.Get("/api/tags/search/?query=" + Escape(query) + extra);
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.Header("Content-Type"), "application/json");
    return testing::JSONBody(reply);
  }
  // The official names a search finds; a reply of null is no name at all.
  NameSet Found(const std::string& query, const std::string& extra = "") {
    // The result is a set, so neither the order of the tags nor a tag listed twice would show
    // here. Tests that care about those look at the array from Search or at the raw body.
    auto reply = Search(query, extra);
    NameSet names;
    // A search without matches is answered with null, not with an empty array, and as_array()
    // would throw on it.
    if (reply.is_null()) return names;
    for (const auto& tag : reply.as_array()) names.emplace(tag.at("officialName").as_string());
    return names;
  }
};

TEST_F(TagSearch, matchesNameOrAliasIgnoringOnlyASCIICase) {
  // The name is Latin and the alias Japanese, so "miku" can match only through the name and "ミク"
  // only through the alias.
  Registered("character", "Hatsune Miku", json::array{"初音ミク"});
  Registered("work", "ひらがな");
  // This name and the next two hold "%", "_" and a backslash, which have a special meaning in an
  // SQL LIKE pattern. A search must take them as plain characters.
  Registered("other", "100% Orange");
  Registered("other", "snake_case");
  Registered("other", R"(back\slash)");
  // "Holder" itself has no "%", so it is found for "%" and "0%" through its alias alone.
  Registered("author", "Holder", json::array{"50%"});
  Registered("author", "plain");
  struct Case {
    std::string query;
    NameSet found;
  };
  // Seven tags are registered. Were "%" or "_" taken as a wildcard, either query would bring back
  // far more than the names listed for it. "HATSUNE m" shows that case is ignored on both sides of
  // a space, and "a" shows that one letter may match anywhere in a name: it finds five tags and
  // leaves out "ひらがな" and "Holder".
  for (const auto& [query, found] : std::vector<Case>{
           {"miku", {"Hatsune Miku"}},
           {"HATSUNE m", {"Hatsune Miku"}},
           {"ｍｉｋｕ", {}},  // full-width letters are other characters
           {"ミク", {"Hatsune Miku"}},
           {"みく", {}},  // hiragana does not match katakana
           {"ヒラガナ", {}},
           {"らが", {"ひらがな"}},
           {"%", {"100% Orange", "Holder"}},
           {"0%", {"100% Orange", "Holder"}},
           {"_", {"snake_case"}},
           {"e_c", {"snake_case"}},
           {R"(\)", {R"(back\slash)"}},
           {"a", {"Hatsune Miku", "100% Orange", "snake_case", R"(back\slash)", "plain"}},
       }) {
    // All cases share one expectation, so the trace is what tells which query failed.
    SCOPED_TRACE(query);
    EXPECT_EQ(Found(query), found);
  }
}

TEST_F(TagSearch, aTagMatchedByNameAndTwoAliasesComesOnce) {
  // The query "sakura" hits the name, "sakura-chan" and "SAKURA", so a search that gave one result
  // per hit would return this tag three times.
  Registered("character", "Sakura", json::array{"sakura-chan", "SAKURA", "other"});
  auto reply = Search("sakura");
  ASSERT_TRUE(reply.is_array());
  // The size is asserted, not just expected, because the next line reads element 0.
  ASSERT_EQ(reply.as_array().size(), 1u);
  // All aliases are shown in the order they were registered and with their own capitals, including
  // "other", which the query did not match.
  EXPECT_EQ(reply.at(0).at("aliases"), Texts({"sakura-chan", "SAKURA", "other"}));
}

TEST_F(TagSearch, excludedIdentifiersAreLeftOutWhetherRepeatedOrCommaJoined) {
  // The identifiers are made at registration and not known beforehand, so they are kept here for
  // building the exclude parameters below.
  const auto a = Registered("work", "item a");
  const auto b = Registered("work", "item b");
  Registered("work", "item c");
  struct Case {
    std::string extra;
    NameSet found;
  };
  // Empty and unknown identifiers leave out nothing and are not errors. Repeated parameters add
  // up, and so do the parts of a comma-joined value. The last case shows that an escaped comma
  // separates identifiers just as a plain one does, and that an empty exclude after it does not
  // undo the first.
  for (const auto& [extra, found] : std::vector<Case>{
           {"", {"item a", "item b", "item c"}},
           {"&exclude=", {"item a", "item b", "item c"}},
           {"&exclude=unknown", {"item a", "item b", "item c"}},
           {"&exclude=" + a, {"item b", "item c"}},
           {"&exclude=" + a + "&exclude=" + b, {"item c"}},
           {"&exclude=" + a + "," + b, {"item c"}},
           {"&exclude=" + a + "%2C" + b + "&exclude=", {"item c"}},
       }) {
    SCOPED_TRACE(extra);
    EXPECT_EQ(Found("item", extra), found);
  }
}

TEST_F(TagSearch, aTagIsShownWithItsAliasesChildrenAndOneLevelOfParent) {
  // A parent is named by its identifier, so the chain has to be registered from the top down: Top,
  // Middle, Bottom and then the child without a name.
  const auto top = Registered("work", "Top", json::array{"t"});
  const auto middle = Registered("work", "Middle", json::array{"m1", "", "m2"}, top);
  const auto bottom = Registered("character", "Bottom", json::array{""}, middle);
  Registered("character", "", json::array{}, bottom);  // a child without a name

  auto reply = server.Get("/api/tags/find/?tagID=" + middle);
  ASSERT_EQ(reply.status, 200);
  auto shown = testing::JSONBody(reply);
  // The creation time differs from run to run. It is checked for its form alone and then put into
  // the expected text below, which is compared as raw text because comparing parsed objects would
  // not notice a change in key order.
  const std::string createdAt(shown.at("createdAt").as_string());
  EXPECT_TRUE(IsRFC3339(createdAt)) << createdAt;
  // Keys in their fixed order, empty texts left out.
  EXPECT_TRUE(
      reply.body.starts_with(R"({"tagID":")" + middle + R"(","createdAt":")" + createdAt +
                             R"(","tagType":"work","officialName":"Middle","aliases":["m1","m2"],)"
                             R"("children":["Bottom"],"parent":{"tagID":)"))
      << reply.body;
  // The parent comes without edges of its own, though Top has aliases and children.
  EXPECT_EQ(shown.at("parent"), (json::value{{"tagID", top},
                                             {"createdAt", Find(top).at("createdAt")},
                                             {"tagType", "work"},
                                             {"officialName", "Top"},
                                             {"aliases", nullptr},
                                             {"children", nullptr},
                                             {"parent", nullptr}}));

  // Only empty alias texts and only an empty child name leave the lists null.
  auto lowest = Find(bottom);
  EXPECT_TRUE(lowest.at("aliases").is_null());
  EXPECT_TRUE(lowest.at("children").is_null());
  // Seen from Bottom, Middle is the parent and is filled in, but Middle's own parent is null
  // although it is Top. The chain is cut after one level, whichever tag is asked for.
  EXPECT_EQ(lowest.at("parent").at("officialName").as_string(), "Middle");
  EXPECT_TRUE(lowest.at("parent").at("parent").is_null());
  // Here null has its other meaning: Top really has no parent.
  EXPECT_TRUE(Find(top).at("parent").is_null());
}

// Every tag reply, byte for byte, over tags with and without aliases, children and parents: a
// parent among the results and one that is not, empty texts, characters escaped for HTML and
// JavaScript, times with and without fractions in several zones, a time that cannot be read, and
// two tags created at the same time. The bodies are those the earlier record-based replies gave.
TEST_F(TagSearch, repliesAreWrittenExactlyOverEveryShapeOfTag) {
  // Writing the rows directly fixes the identifiers and times, so whole replies can be compared as
  // literals. The column tag_children holds the row number of a tag's parent, as in Middle with 1
  // for Top, and tag_aliases holds the row number of an alias's owner. Alias 8 has no owner, so it
  // appears in no reply, and the search for "e" gains no tag from it although "unowned" contains
  // that letter.
  testing::ExecRawSQL(database(), R"~(
    INSERT INTO tags (id, tag_id, created_at, tag_type, official_name, tag_children) VALUES
     (1, 'tagTop000001', '2026-12-16 18:28:54.1234 +0900 JST m=+0.012345678', 'work',
      'Top <&> "quoted" \back', NULL),
     (2, 'tagMid000002', '2026-12-16 18:28:55 +0900 JST', 'work', 'Middle', 1),
     (3, 'tagBot000003', '2025-01-02 03:04:05.000000001 +0000 UTC', 'character', 'Bottom', 2),
     (4, 'tagNon000004', 'not a time', 'other', '', 3),
     (5, 'tagLon000005', '2026-12-16 09:28:54 -0530 X', 'author',
      'Lonely' || char(8232) || 'line 初音ミク', NULL),
     (6, 'tagSec000006', '2026-12-16 18:28:55 +0900 JST', 'work', 'Second child', 1),
     (7, 'tagOrp000007', '2026-12-17 00:00:00.5 +0900 JST', 'other', 'Orphan-ish', NULL);
    INSERT INTO tag_alias (id, alias, tag_aliases) VALUES
     (1, 'top-alias', 1), (2, '', 1), (3, '<Top> & co', 1), (4, 'm1', 2), (5, 'm2', 2),
     (6, '', 3), (7, 'tab' || char(9) || 'line' || char(10), 5), (8, 'unowned', NULL),
     (9, 'sec', 6), (10, 'late-top', 1);
  )~");
  struct Case {
    std::string target, body;
  };
  // The full list runs in descending order of the stored time text, not of the instant. "not a
  // time" comes first because "n" sorts after "2", though it is shown as year 1, and Top at
  // 18:28:54 +0900 comes before tagLon000005 at 09:28:54 -0530, which is the later instant. The
  // two equal times come in row order. Searches list their results in row order: "e" gives rows 1,
  // 2, 5 and 6.
  for (
      const auto& [target, body] : std::vector<Case>{
          {"/api/tags/all/",
           R"~([{"tagID":"tagNon000004","createdAt":"0001-01-01T00:00:00Z","tagType":"other","o)~"
           R"~(fficialName":"","aliases":null,"children":null,"parent":{"tagID":"tagBot000003",)~"
           R"~("createdAt":"2025-01-02T03:04:05.000000001Z","tagType":"character","officialName)~"
           R"~(":"Bottom","aliases":null,"children":null,"parent":null}},{"tagID":"tagOrp000007)~"
           R"~(","createdAt":"2026-12-17T00:00:00.5+09:00","tagType":"other","officialName":"Or)~"
           R"~(phan-ish","aliases":null,"children":null,"parent":null},{"tagID":"tagMid000002",)~"
           R"~("createdAt":"2026-12-16T18:28:55+09:00","tagType":"work","officialName":"Middle")~"
           R"~(,"aliases":["m1","m2"],"children":["Bottom"],"parent":{"tagID":"tagTop000001","c)~"
           R"~(reatedAt":"2026-12-16T18:28:54.1234+09:00","tagType":"work","officialName":"Top )~"
           R"~(\u003c\u0026\u003e \"quoted\" \\back","aliases":null,"children":null,"parent":nu)~"
           R"~(ll}},{"tagID":"tagSec000006","createdAt":"2026-12-16T18:28:55+09:00","tagType":")~"
           R"~(work","officialName":"Second child","aliases":["sec"],"children":null,"parent":{)~"
           R"~("tagID":"tagTop000001","createdAt":"2026-12-16T18:28:54.1234+09:00","tagType":"w)~"
           R"~(ork","officialName":"Top \u003c\u0026\u003e \"quoted\" \\back","aliases":null,"c)~"
           R"~(hildren":null,"parent":null}},{"tagID":"tagTop000001","createdAt":"2026-12-16T18)~"
           R"~(:28:54.1234+09:00","tagType":"work","officialName":"Top \u003c\u0026\u003e \"quo)~"
           R"~(ted\" \\back","aliases":["top-alias","\u003cTop\u003e \u0026 co","late-top"],"ch)~"
           R"~(ildren":["Middle","Second child"],"parent":null},{"tagID":"tagLon000005","create)~"
           R"~(dAt":"2026-12-16T09:28:54-05:30","tagType":"author","officialName":"Lonely\u2028)~"
           R"~(line 初音ミク","aliases":["tab\tline\n"],"children":null,"parent":null},{"tagID":"ta)~"
           R"~(gBot000003","createdAt":"2025-01-02T03:04:05.000000001Z","tagType":"character",")~"
           R"~(officialName":"Bottom","aliases":null,"children":null,"parent":{"tagID":"tagMid0)~"
           R"~(00002","createdAt":"2026-12-16T18:28:55+09:00","tagType":"work","officialName":")~"
           R"~(Middle","aliases":null,"children":null,"parent":null}}])~"},
          {"/api/tags/search/?query=e",
           R"~([{"tagID":"tagTop000001","createdAt":"2026-12-16T18:28:54.1234+09:00","tagType":)~"
           R"~("work","officialName":"Top \u003c\u0026\u003e \"quoted\" \\back","aliases":["top)~"
           R"~(-alias","\u003cTop\u003e \u0026 co","late-top"],"children":["Middle","Second chi)~"
           R"~(ld"],"parent":null},{"tagID":"tagMid000002","createdAt":"2026-12-16T18:28:55+09:)~"
           R"~(00","tagType":"work","officialName":"Middle","aliases":["m1","m2"],"children":[")~"
           R"~(Bottom"],"parent":{"tagID":"tagTop000001","createdAt":"2026-12-16T18:28:54.1234+)~"
           R"~(09:00","tagType":"work","officialName":"Top \u003c\u0026\u003e \"quoted\" \\back)~"
           R"~(","aliases":null,"children":null,"parent":null}},{"tagID":"tagLon000005","create)~"
           R"~(dAt":"2026-12-16T09:28:54-05:30","tagType":"author","officialName":"Lonely\u2028)~"
           R"~(line 初音ミク","aliases":["tab\tline\n"],"children":null,"parent":null},{"tagID":"ta)~"
           R"~(gSec000006","createdAt":"2026-12-16T18:28:55+09:00","tagType":"work","officialNa)~"
           R"~(me":"Second child","aliases":["sec"],"children":null,"parent":{"tagID":"tagTop00)~"
           R"~(0001","createdAt":"2026-12-16T18:28:54.1234+09:00","tagType":"work","officialNam)~"
           R"~(e":"Top \u003c\u0026\u003e \"quoted\" \\back","aliases":null,"children":null,"pa)~"
           R"~(rent":null}}])~"},
          {"/api/tags/search/?query=top",
           R"~([{"tagID":"tagTop000001","createdAt":"2026-12-16T18:28:54.1234+09:00","tagType":)~"
           R"~("work","officialName":"Top \u003c\u0026\u003e \"quoted\" \\back","aliases":["top)~"
           R"~(-alias","\u003cTop\u003e \u0026 co","late-top"],"children":["Middle","Second chi)~"
           R"~(ld"],"parent":null}])~"},
          {"/api/tags/search/?query=%25", R"~(null)~"},
          {"/api/tags/search/?query=i&exclude=tagMid000002&exclude=tagTop000001",
           R"~([{"tagID":"tagLon000005","createdAt":"2026-12-16T09:28:54-05:30","tagType":"auth)~"
           R"~(or","officialName":"Lonely\u2028line 初音ミク","aliases":["tab\tline\n"],"children":)~"
           R"~(null,"parent":null},{"tagID":"tagSec000006","createdAt":"2026-12-16T18:28:55+09:)~"
           R"~(00","tagType":"work","officialName":"Second child","aliases":["sec"],"children":)~"
           R"~(null,"parent":{"tagID":"tagTop000001","createdAt":"2026-12-16T18:28:54.1234+09:0)~"
           R"~(0","tagType":"work","officialName":"Top \u003c\u0026\u003e \"quoted\" \\back","a)~"
           R"~(liases":null,"children":null,"parent":null}},{"tagID":"tagOrp000007","createdAt")~"
           R"~(:"2026-12-17T00:00:00.5+09:00","tagType":"other","officialName":"Orphan-ish","al)~"
           R"~(iases":null,"children":null,"parent":null}])~"},
          {"/api/tags/search/?query=zzz", R"~(null)~"},
          {"/api/tags/find/?tagID=tagMid000002",
           R"~({"tagID":"tagMid000002","createdAt":"2026-12-16T18:28:55+09:00","tagType":"work")~"
           R"~(,"officialName":"Middle","aliases":["m1","m2"],"children":["Bottom"],"parent":{")~"
           R"~(tagID":"tagTop000001","createdAt":"2026-12-16T18:28:54.1234+09:00","tagType":"wo)~"
           R"~(rk","officialName":"Top \u003c\u0026\u003e \"quoted\" \\back","aliases":null,"ch)~"
           R"~(ildren":null,"parent":null}})~"},
          {"/api/tags/find/?tagID=tagNon000004",
           R"~({"tagID":"tagNon000004","createdAt":"0001-01-01T00:00:00Z","tagType":"other","of)~"
           R"~(ficialName":"","aliases":null,"children":null,"parent":{"tagID":"tagBot000003",")~"
           R"~(createdAt":"2025-01-02T03:04:05.000000001Z","tagType":"character","officialName")~"
           R"~(:"Bottom","aliases":null,"children":null,"parent":null}})~"},
          {"/api/tags/find/?tagID=tagBot000003",
           R"~({"tagID":"tagBot000003","createdAt":"2025-01-02T03:04:05.000000001Z","tagType":")~"
           R"~(character","officialName":"Bottom","aliases":null,"children":null,"parent":{"tag)~"
           R"~(ID":"tagMid000002","createdAt":"2026-12-16T18:28:55+09:00","tagType":"work","off)~"
           R"~(icialName":"Middle","aliases":null,"children":null,"parent":null}})~"},
      }) {
    // The trace names the request. In the case that excludes tagTop000001, that tag still appears
    // as the parent of "Second child": exclusion takes a tag out of the results, not out of
    // another result's parent.
    SCOPED_TRACE(target);
    auto reply = server.Get(target);
    EXPECT_EQ(reply.status, 200);
    // The comparison is on text, not on parsed JSON, so key order, escapes and the choice of null
    // over an empty list are all part of what is checked.
    EXPECT_EQ(reply.body, body);
  }
}

TEST_F(TagSearch, allListsEveryTagNewestFirst) {
  // The order of these three calls is the order the list must reverse. Second names First as its
  // parent, so First has to exist before it.
  const auto first = Registered("work", "First");
  Registered("work", "Second", json::array{"two"}, first);
  Registered("author", "Third");
  auto reply = server.Get("/api/tags/all/");
  ASSERT_EQ(reply.status, 200);
  auto all = testing::JSONBody(reply);
  // This guards the loop and the index reads below, which need an array.
  ASSERT_TRUE(all.is_array());
  std::vector<std::string> names;
  for (const auto& tag : all.as_array()) names.emplace_back(tag.at("officialName").as_string());
  EXPECT_EQ(names, (std::vector<std::string>{"Third", "Second", "First"}));
  // These positions follow from the order just checked: 1 is Second and 2 is First. The link is
  // seen from both ends, as the parent of one and in the children of the other.
  EXPECT_EQ(all.at(1).at("parent").at("officialName").as_string(), "First");
  EXPECT_EQ(all.at(2).at("children"), Texts({"Second"}));
}

TEST_F(TagSearch, anEmptyArchiveAnswersNull) {
  // Nothing is registered here, so both requests meet empty tables. The body is compared as text
  // because "[]" would be a different answer to a client.
  for (std::string target : {"/api/tags/all/", "/api/tags/search/?query=x"}) {
    SCOPED_TRACE(target);
    auto reply = server.Get(target);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "null");
  }
}

TEST_F(TagSearch, missingParametersUnknownTagsAndWrongMethodsAreAnswered) {
  // The body is a JSON string, so the expected text includes its surrounding quotation marks.
  struct Case {
    std::string method, target;
    int status;
    std::string body;
  };
  // A missing parameter and an empty one get the same answer, and an exclude does not make up for
  // an empty query. Method names are compared with regard to case: "get" is refused with 405,
  // although the same target with "GET" would go on to look for the tag.
  for (const auto& [method, target, status, body] : std::vector<Case>{
           {"GET", "/api/tags/search/", 400, R"("`query` cannot be empty.")"},
           {"GET", "/api/tags/search/?query=&exclude=x", 400, R"("`query` cannot be empty.")"},
           {"GET", "/api/tags/find/", 400, R"("`tagID` cannot be empty.")"},
           {"GET", "/api/tags/find/?tagID=", 400, R"("`tagID` cannot be empty.")"},
           {"GET", "/api/tags/find/?tagID=noSuchTag000", 404, R"("NotFound: Tag not found.")"},
           {"POST", "/api/tags/search/?query=x", 405,
            R"("MethodNotAllowed: Only GET method is allowed.")"},
           {"get", "/api/tags/find/?tagID=x", 405,
            R"("MethodNotAllowed: Only GET method is allowed.")"},
           {"DELETE", "/api/tags/all/", 405, R"("MethodNotAllowed: Only GET method is allowed.")"},
       }) {
    SCOPED_TRACE(method + " " + target);
    auto reply = server.Send(method, target);
    EXPECT_EQ(reply.status, status);
    EXPECT_EQ(reply.body, body);
  }
  // Requests refused because of what the client sent raise no notice on the machine.
  EXPECT_TRUE(server.Notices().empty());
}

TEST_F(TagSearch, aStoreFailureIsAnswered500) {
  const auto id = Registered("work", "Name", json::array{"alias"});
  // Only the alias table goes; the tag itself is still stored. The failure to read its aliases
  // must be reported as an error, not passed off as a tag without aliases or as 404.
  testing::ExecRawSQL(database(), "DROP TABLE tag_alias");
  for (const std::string& target :
       std::vector<std::string>{"/api/tags/search/?query=name", "/api/tags/find/?tagID=" + id}) {
    SCOPED_TRACE(target);
    auto reply = server.Get(target);
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.body, R"("InternalError: Failed to get tags.")");
  }
  // This has to be checked before the full list is requested, since that request does raise a
  // notice. It shows that the single notice counted below belongs to the list and not to the
  // search or the lookup.
  EXPECT_TRUE(server.Notices().empty());

  // The full list also tells the person at the machine.
  auto reply = server.Get("/api/tags/all/");
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.body, R"("InternalError: Failed to get tags.")");
  // The size is asserted because the next line reads the first notice. Only its opening line is
  // compared, so the text after the line break is left open.
  ASSERT_EQ(server.Notices().size(), 1u);
  EXPECT_TRUE(server.Notices()[0].starts_with("データベースからのタグの取得に失敗しました。\n"));
}

}  // namespace
}  // namespace vistrelle
