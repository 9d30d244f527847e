// The search read through the real server: required and excluded tags, descendants, untagged,
// source text, paging and the count, over one fixture archive.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/archive.hpp"
#include "support/server.hpp"

namespace vistrelle {
namespace {

using testing::ArchiveTime;
using testing::HttpReply;
using testing::JSONBody;
using testing::MakeTag;

// 60 illustrations g0..g59, made in shuffled order, their creation times in runs of three equal
// ones (so pages depend on the tie order). Their tags, by number i:
//   popular: every even i; rare: 4 and 31;
//   the tree work > character > costume > detail (three levels below work): i % 10 of 0, 1, 2, 3
//   has work, character, costume, detail;
//   wide, a tag with 30 children: i % 5 == 4 has child i / 5;
//   i % 10 of 5 or 7: no tag at all.
// Source addresses: i % 6 == 0 "https://site_a.example/100%/gi", i % 6 == 3 the look-alike
// "https://siteXa.example/100X/gi", the others "https://example.com/gi".
class IllustQuery : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& c = server.Client();
    auto tag = [&](const std::string& id, const std::string& type,
                   std::optional<int64_t> parent = std::nullopt) {
      tags[id] = MakeTag(c, id, id + " name", type, parent);
      return tags[id];
    };
    tag("popular", "other");
    tag("rare", "other");
    tag("work", "work");
    tag("character", "character", tags["work"]->ID);
    tag("costume", "other", tags["character"]->ID);
    tag("detail", "other", tags["costume"]->ID);
    tag("wide", "work");
    for (int k = 0; k < 30; ++k) tag("wide" + std::to_string(k), "character", tags["wide"]->ID);
    const char* tree[] = {"work", "character", "costume", "detail"};

    std::vector<int> order(60);
    for (int i = 0; i < 60; ++i) order[i] = (i * 37) % 60;  // 37 is prime to 60: a permutation
    for (int i : order) {
      std::vector<std::shared_ptr<store::Tag>> linked;
      if (i % 2 == 0) linked.push_back(tags["popular"]);
      if (i == 4 || i == 31) linked.push_back(tags["rare"]);
      if (i % 10 < 4) linked.push_back(tags[tree[i % 10]]);
      if (i % 5 == 4) linked.push_back(tags["wide" + std::to_string(i / 5)]);
      const std::string id = "g" + std::to_string(i);
      std::string url = "https://example.com/" + id;
      if (i % 6 == 0) url = "https://site_a.example/100%/" + id;
      if (i % 6 == 3) url = "https://siteXa.example/100X/" + id;
      auto illust = c.Illust.Create()
                        .SetIllustID(id)
                        .SetCreatedAt(ArchiveTime(i / 3))
                        .SetSha1Hash("sha1-of-" + id)
                        .SetOriginalURL(url)
                        .AddTags(linked)
                        .SaveX(app::Context::Background());
      made.push_back({illust->ID, i});
      if (i % 3 == 0) shelf.push_back(illust);
    }
    testing::MakeBook(c, "shelf", "Shelf", shelf);
  }

  // The expected listing: the illustrations `keep` selects, newest first, ties by key.
  std::vector<std::string> Expected(const std::function<bool(int)>& keep) const {
    auto sorted = made;
    std::sort(sorted.begin(), sorted.end(), [](const Made& a, const Made& b) {
      // The divisor has to stay the same as in SetCreatedAt(ArchiveTime(i / 3)) in SetUp; rows
      // with equal quotients are ties and go by descending row key.
      return a.i / 3 != b.i / 3 ? a.i / 3 > b.i / 3 : a.key > b.key;
    });
    std::vector<std::string> ids;
    for (const auto& m : sorted) {
      if (keep(m.i)) ids.push_back("g" + std::to_string(m.i));
    }
    return ids;
  }

  // The illustIDs of one page of the search.
  std::vector<std::string> Page(const std::string& query, int page) {
    // The page always follows "&", so the empty query is sent as "?&page=1", and the server has to
    // accept the empty part in front.
    auto reply = server.Get("/api/illusts/query/?" + query + "&page=" + std::to_string(page));
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.Header("Content-Type"), "application/json");
    std::vector<std::string> ids;
    auto body = JSONBody(reply);
    if (body.is_null()) return ids;
    EXPECT_FALSE(body.as_array().empty()) << "an empty page is null, not []";
    for (const auto& item : body.as_array()) ids.emplace_back(item.at("illustID").as_string());
    return ids;
  }

  // Takes the query without the "?", in the same form as Page, so one case string serves both the
  // listing and the count.
  std::string Count(const std::string& query) {
    auto reply = server.Get("/api/illusts/query/count?" + query);
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.Header("Content-Type"), "text/plain; charset=utf-8");
    return reply.body;
  }

  struct Made {
    int64_t key;
    int i;
  };
  std::vector<Made> made;
  // The book "shelf": every i % 3 == 0.
  std::vector<std::shared_ptr<store::Illust>> shelf;
  std::map<std::string, std::shared_ptr<store::Tag>> tags;
  testing::TestServer server;
};

// True for 24 of the 60: six numbers for each of the last digits 0 to 3.
bool inWork(int i) {
  return i % 10 < 4;
}
// Twelve numbers, all odd and none with the last digit 4 or 9, so neither "popular" nor a child of
// "wide" falls on them. The rare g31 ends in 1 and is not among them.
bool untagged(int i) {
  return i % 10 == 5 || i % 10 == 7;
}

TEST_F(IllustQuery, everyPageAndTheCountOfEachSearch) {
  struct Case {
    std::string query;
    std::function<bool(int)> keep;
  };
  const std::vector<Case> cases = {
      {"", [](int) { return true; }},
      {"tag=popular", [](int i) { return i % 2 == 0; }},
      {"tag=popular&tag=rare", [](int i) { return i == 4; }},
      {"tag=rare&tag=popular&tag=popular", [](int i) { return i == 4; }},
      {"tag=popular&not=work", [](int i) { return i % 2 == 0 && i % 10 != 0; }},
      {"tag=popular&not=work&not=costume",
       [](int i) { return i % 2 == 0 && i % 10 != 0 && i % 10 != 2; }},
      // Descendants, down three levels, for required and excluded tags alike.
      {"tag=work", [](int i) { return i % 10 == 0; }},
      {"tag=work&sub=1", inWork},
      {"tag=work&sub=0", [](int i) { return i % 10 == 0; }},
      {"tag=character&sub=1", [](int i) { return i % 10 >= 1 && i % 10 <= 3; }},
      {"tag=detail&sub=1", [](int i) { return i % 10 == 3; }},
      {"not=work&sub=1", [](int i) { return !inWork(i); }},
      {"not=work", [](int i) { return i % 10 != 0; }},
      {"tag=popular&not=character&sub=1",
       [](int i) { return i % 2 == 0 && (i % 10 == 0 || !inWork(i)); }},
      {"tag=popular&tag=work&not=costume&sub=1", [](int i) { return i % 10 == 0; }},
      {"tag=wide&sub=1", [](int i) { return i % 5 == 4; }},
      {"tag=wide", [](int) { return false; }},
      {"tag=wide&sub=1&not=wide3&not=wide7",
       [](int i) { return i % 5 == 4 && i != 19 && i != 39; }},
      // Untagged.
      {"untagged=1", untagged},
      {"untagged=1&source=site", [](int i) { return untagged(i) && (i % 6 == 0 || i % 6 == 3); }},
      {"untagged=1&tag=popular", [](int) { return false; }},
      // Source text: "%" and "_" match themselves, letters without case.
      {"source=site_a", [](int i) { return i % 6 == 0; }},
      {"source=100%25", [](int i) { return i % 6 == 0; }},
      {"source=SITE", [](int i) { return i % 6 == 0 || i % 6 == 3; }},
      {"source=example", [](int) { return true; }},
      {"source=%25", [](int i) { return i % 6 == 0; }},
      {"source=_", [](int i) { return i % 6 == 0; }},
      {"source=nowhere", [](int) { return false; }},
      {"tag=popular&not=work&source=site_a", [](int i) { return i % 6 == 0 && i % 10 != 0; }},
      // Unknown tags: required match nothing, excluded exclude nothing.
      {"tag=unknown", [](int) { return false; }},
      {"tag=popular&tag=unknown", [](int) { return false; }},
      {"not=unknown", [](int) { return true; }},
      {"tag=popular&not=unknown&sub=1", [](int i) { return i % 2 == 0; }},
      // Required and excluded at once.
      {"tag=popular&not=popular", [](int) { return false; }},
      {"tag=detail&not=work&sub=1", [](int) { return false; }},
      {"tag=detail&not=work", [](int i) { return i % 10 == 3; }},
      // Inside a book; a book alone is the whole book, an unknown one holds nothing.
      {"bookID=shelf&tag=popular", [](int i) { return i % 6 == 0; }},
      {"bookID=shelf&not=work&sub=1", [](int i) { return i % 3 == 0 && !inWork(i); }},
      {"bookID=shelf", [](int i) { return i % 3 == 0; }},
      {"bookID=unknown&tag=popular", [](int) { return false; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    const auto expected = Expected(c.keep);
    std::vector<std::string> listed;
    const int pages = static_cast<int>(expected.size() + 9) / 10;
    for (int page = 1; page <= pages + 1; ++page) {
      auto ids = Page(c.query, page);
      EXPECT_EQ(ids.size(),
                page <= pages ? std::min<size_t>(10, expected.size() - listed.size()) : 0u)
          << "page " << page;
      listed.insert(listed.end(), ids.begin(), ids.end());
    }
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(Count(c.query), std::to_string(expected.size()));
  }
}

TEST_F(IllustQuery, repliesLikeTheListing) {
  // Without a page, the first; every tag of a listed illustration is shown, not only the
  // searched ones.
  auto reply = server.Get("/api/illusts/query/?tag=rare&not=work");
  ASSERT_EQ(reply.status, 200);
  auto body = JSONBody(reply).as_array();
  // Excluding "work" without `sub` does not touch g31, whose tag is "character" below it, so both
  // rare illustrations remain.
  ASSERT_EQ(body.size(), 2u);
  EXPECT_EQ(body.at(0).at("illustID").as_string(), "g31");
  EXPECT_EQ(body.at(0).at("originalURL").as_string(), "https://example.com/g31");
  // g31 has the creation time 31 / 3 = 10 seconds after 12:00:00, and g4 has 1 second, which puts
  // g31 first.
  EXPECT_EQ(body.at(0).at("createdAt").as_string(), "2024-05-01T12:00:10+09:00");
  std::vector<std::string> tagIDs;
  for (const auto& tag : body.at(0).at("tags").as_array()) {
    tagIDs.emplace_back(tag.at("tagID").as_string());
  }
  std::sort(tagIDs.begin(), tagIDs.end());
  EXPECT_EQ(tagIDs, (std::vector<std::string>{"character", "rare"}));
  EXPECT_NE(server.Get("/api/illusts/query/?untagged=1").body.find(R"("tags":null)"),
            std::string::npos);
  EXPECT_EQ(server.Get("/api/illusts/query/?tag=popular&page=922337203685477580").body, "null");
}

// This route refuses values that the older listing reads as page 1. One empty `tag` spoils the
// search even beside a valid one, and the count refuses a bad page although it returns no page.
TEST_F(IllustQuery, badSearchesAnswer400) {
  const std::pair<std::string, std::string> cases[] = {
      {"tag=", R"("`tag` cannot be empty.")"},
      {"tag=popular&tag=", R"("`tag` cannot be empty.")"},
      {"not=", R"("`not` cannot be empty.")"},
      {"sub=maybe", R"("`sub` must be 1 or 0.")"},
      {"sub=", R"("`sub` must be 1 or 0.")"},
      {"untagged=true", R"("`untagged` must be 1 or 0.")"},
      {"page=abc", R"("`page` must be a whole number from 1 on.")"},
      {"page=", R"("`page` must be a whole number from 1 on.")"},
      {"page=0", R"("`page` must be a whole number from 1 on.")"},
      {"page=-2", R"("`page` must be a whole number from 1 on.")"},
      {"page=1.5", R"("`page` must be a whole number from 1 on.")"},
      {"page=99999999999999999999", R"("`page` must be a whole number from 1 on.")"},
  };
  for (const auto& [query, message] : cases) {
    for (const std::string path : {"/api/illusts/query/?", "/api/illusts/query/count?"}) {
      SCOPED_TRACE(path + query);
      auto reply = server.Get(path + query);
      EXPECT_EQ(reply.status, 400);
      EXPECT_EQ(reply.body, message);
    }
  }
  // The query itself is valid, so the refusal can only come from the method.
  EXPECT_EQ(testing::Fetch(server.Port(), "POST", "/api/illusts/query/?tag=popular").status, 405);
  EXPECT_EQ(testing::Fetch(server.Port(), "DELETE", "/api/illusts/query/count").status, 405);
}

// A thousand tags would nest past SQLite's expression depth: refused as bad input (any page can
// send such an address), not a store failure with its notice.
TEST_F(IllustQuery, searchesOfMoreTagsThanTheBoundAnswer400WithoutANotice) {
  auto query = [](int required, int excluded) {
    std::string q = "tag=popular";
    for (int i = 1; i < required; ++i) q += "&tag=t" + std::to_string(i);
    for (int i = 0; i < excluded; ++i) q += "&not=n" + std::to_string(i);
    return q;
  };
  struct Case {
    int required, excluded;
    unsigned status;
  };
  for (const Case c : {Case{100, 0, 200}, Case{60, 40, 200}, Case{101, 0, 400}, Case{50, 51, 400},
                       Case{988, 0, 400}, Case{2000, 0, 400}}) {
    for (const std::string path : {"/api/illusts/query/?", "/api/illusts/query/count?"}) {
      SCOPED_TRACE(path + std::to_string(c.required) + " and " + std::to_string(c.excluded));
      auto reply = server.Get(path + query(c.required, c.excluded));
      EXPECT_EQ(reply.status, c.status) << reply.body;
      if (c.status == 400) {
        EXPECT_EQ(reply.body, R"("TooManyTags: At most 100 tags in one search.")");
      } else {
        // Every tag is required, and t1... name none.
        EXPECT_TRUE(reply.body == "null" || reply.body == "0") << reply.body;
      }
    }
  }
  // A tag given twice counts once.
  EXPECT_EQ(server.Get("/api/illusts/query/count?" + query(100, 0) + "&tag=t1&tag=popular").status,
            200);
  EXPECT_TRUE(server.Notices().empty());
}

// The counts the tag suggestions show: each tag's own illustrations, read in one statement.
TEST_F(IllustQuery, tagCountsAreEachTagsOwnIllustrations) {
  // Collects the entries in a map, so the order of the reply is left open and just the pairs are
  // compared.
  auto counted = [&](const std::string& query) {
    auto reply = server.Get("/api/tags/counts/" + query);
    EXPECT_EQ(reply.status, 200) << reply.body;
    std::map<std::string, int64_t> counts;
    const auto body = JSONBody(reply);
    for (const auto& entry : body.as_array()) {
      counts[std::string(entry.at("tagID").as_string())] = entry.at("illusts").as_int64();
    }
    return counts;
  };
  // The unknown tag is left out of the reply, while "wide" is listed with 0: its children's
  // illustrations are not added to it. "work" has the six numbers ending in 0, and wide3 has g19
  // alone.
  EXPECT_EQ(counted("?tagID=popular&tagID=rare&tagID=work&tagID=wide&tagID=unknown&tagID=wide3"),
            (std::map<std::string, int64_t>{
                {"popular", 30}, {"rare", 2}, {"work", 6}, {"wide", 0}, {"wide3", 1}}));
  // Without any tagID the reply covers the whole tag table, 7 named tags and 30 children,
  // including those with no illustrations.
  const auto all = counted("");
  EXPECT_EQ(all.size(), tags.size());
  EXPECT_EQ(all.at("character"), 6);
  EXPECT_EQ(all.at("wide29"), 0);
  EXPECT_EQ(server.Get("/api/tags/counts/?tagID=unknown").body, "null");
  EXPECT_EQ(testing::Fetch(server.Port(), "POST", "/api/tags/counts/").status, 405);
}

// A count is kept between writes; a search's count follows a change of the tag tree.
TEST_F(IllustQuery, countFollowsTheTagTree) {
  // Asked before the write on purpose: the server then has a count it could keep, and a stale 24
  // would show up below.
  EXPECT_EQ(Count("tag=work&sub=1"), "24");
  auto& c = server.Client();
  // Moves "wide" with its children under "work" without touching any illustration or link, so the
  // tree is the only thing that changes.
  c.Tag.UpdateOne(*tags["wide"]).SetParentID(tags["work"]->ID).SaveX(app::Context::Background());
  // The twelve numbers ending in 4 or 9 join the 24. The two groups share no number, which gives
  // 36 and leaves six rows for page 4.
  EXPECT_EQ(Count("tag=work&sub=1"), "36");
  EXPECT_EQ(Page("tag=work&sub=1", 4).size(), 6u);
}

}  // namespace
}  // namespace vistrelle
