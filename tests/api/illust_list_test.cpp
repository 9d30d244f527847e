// The gallery reads through the real server: listing, search by tag or book, count.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "support/archive.hpp"
#include "support/images.hpp"
#include "support/server.hpp"

namespace vistrelle {
namespace {

using testing::ArchiveTime;
using testing::HttpReply;
using testing::JSONBody;
using testing::MakeBook;
using testing::MakeIllust;
using testing::MakeTag;

// The illustIDs of a listing reply, in order; a null reply gives no entries.
std::vector<std::string> ListedIDs(const HttpReply& reply) {
  // These checks record a failure and carry on, because GoogleTest's fatal ASSERT macros cannot be
  // used in a function that returns a value.
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.Header("Content-Type"), "application/json");
  std::vector<std::string> ids;
  auto body = JSONBody(reply);
  // The null reply and an empty array would both end as an empty vector here, so null is taken out
  // first and the next check fails on an empty array. Callers can then compare with an empty
  // vector and still know that the reply was null.
  if (body.is_null()) return ids;
  EXPECT_FALSE(body.as_array().empty()) << "an empty listing is null, not []";
  for (const auto& item : body.as_array()) ids.emplace_back(item.at("illustID").as_string());
  return ids;
}

// Counts down with both ends included, matching a newest-first listing: Names("illust", 4, 0)
// gives illust4 to illust0, five names. When `from` is below `downTo` the result is empty.
std::vector<std::string> Names(const std::string& prefix, int from, int downTo) {
  std::vector<std::string> names;
  for (int i = from; i >= downTo; --i) names.push_back(prefix + std::to_string(i));
  return names;
}

// GoogleTest builds a new fixture object for each test, so each one has its own `server`. The
// exact counts and "null" bodies expected below depend on no rows being carried over from another
// test.
class IllustList : public ::testing::Test {
 protected:
  // Test data goes in through this store client and not through HTTP, while the results are read
  // back over HTTP. Writes made here therefore have to show up in the server's listings and
  // counts.
  store::Client& client() { return server.Client(); }
  // The count reply's body, checking its plain-text form.
  std::string Count(const std::string& query = "") {
    // `query` has to bring its own "?", since it is appended directly to the path. The number
    // comes back as text, which is why callers compare with strings such as "15".
    auto reply = server.Get("/api/illusts/count" + query);
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.Header("Content-Type"), "text/plain; charset=utf-8");
    return reply.body;
  }

  testing::TestServer server;
};

// The raw body is compared here because ListedIDs would turn the reply into a vector and hide its
// exact text.
TEST_F(IllustList, emptyArchiveListsNullAndCountsZero) {
  auto latest = server.Get("/api/illusts/latest/");
  EXPECT_EQ(latest.status, 200);
  EXPECT_EQ(latest.body, "null");
  EXPECT_EQ(Count(), "0");
}

TEST_F(IllustList, fifteenIllustsMakeTwoPagesNewestFirst) {
  for (int i = 0; i < 15; ++i) MakeIllust(client(), "illust" + std::to_string(i), ArchiveTime(i));
  // A page holds ten entries, so 15 illustrations split into 14 down to 5 and the remaining five,
  // 4 down to 0.
  const auto firstPage = Names("illust", 14, 5);
  const auto secondPage = Names("illust", 4, 0);
  const std::vector<std::string> none;
  // `expected` is a reference, so the three vectors above are named locals that live as long as
  // the table.
  struct Case {
    std::string query;
    const std::vector<std::string>& expected;
  };
  // On this route a page value that is not a whole number from 1 on gives the first page instead
  // of an error; the route tested in illust_query_test.cpp answers 400 to such values. Decoding
  // matters too: "%201" starts with a space and a bare "+" stands for a space, so both fall back,
  // while "%2B2" is a real "+2" and gives page 2.
  const Case cases[] = {
      {"", firstPage},
      {"?page=", firstPage},
      {"?page=0", firstPage},
      {"?page=abc", firstPage},
      {"?page=-3", firstPage},
      {"?page=1.5", firstPage},
      {"?page=%201", firstPage},
      {"?page=+-2", firstPage},
      {"?page=99999999999999999999", firstPage},  // does not fit: read as 0
      {"?page=1", firstPage},
      {"?page=2", secondPage},
      {"?page=%2B2", secondPage},
      {"?page=2&page=1", secondPage},  // the first value counts
      {"?page=3", none},
      {"?page=922337203685477580", none},  // the offset would overflow
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(ListedIDs(server.Get("/api/illusts/latest/" + c.query)), c.expected);
  }
  EXPECT_EQ(Count(), "15");
}

// All twelve rows share one creation time, so the order rests on the tie-break alone, and the row
// made last must come first. Without a fixed tie-break, a row could appear on both pages or on
// neither.
TEST_F(IllustList, equalCreationTimesKeepPagesStable) {
  for (int i = 0; i < 12; ++i) MakeIllust(client(), "same" + std::to_string(i), ArchiveTime(7));
  auto listed = ListedIDs(server.Get("/api/illusts/latest/?page=1"));
  auto rest = ListedIDs(server.Get("/api/illusts/latest/?page=2"));
  // The two pages are joined before comparing, so a row repeated or lost at the boundary between
  // them shows up: ten names from the first page, two from the second.
  listed.insert(listed.end(), rest.begin(), rest.end());
  EXPECT_EQ(listed, Names("same", 11, 0));
}

TEST_F(IllustList, replyCarriesRFC3339TimesAndNullForNoTags) {
  auto tag = MakeTag(client(), "tagAAAAAAAAA", "Blue <Sky> & Sea", "character");
  MakeIllust(client(), "plain", ArchiveTime(0));
  // The first argument counts seconds from 12:00:00 and the second is nanoseconds: 2096 s is 34
  // min 56 s, hence 12:34:56.123456789 in the reply. The "plain" row has no fraction, and its time
  // is written without one.
  MakeIllust(client(), "tagged", ArchiveTime(2096, 123456789), {tag});
  auto reply = server.Get("/api/illusts/latest/");
  EXPECT_EQ(reply.body,
            R"([{"illustID":"tagged","createdAt":"2024-05-01T12:34:56.123456789+09:00",)"
            R"("originalURL":"https://example.com/tagged","tags":[{"tagID":"tagAAAAAAAAA",)"
            R"("tagType":"character","officialName":"Blue \u003cSky\u003e \u0026 Sea"}]},)"
            R"({"illustID":"plain","createdAt":"2024-05-01T12:00:00+09:00",)"
            R"("originalURL":"https://example.com/plain","tags":null}])");
}

class IllustSearch : public IllustList {
 protected:
  // parent <- child; "both" has the two tags, "parentOnly" and "childOnly" one each, "untagged"
  // none; the book holds "childOnly" and "both", added in the opposite order of their creation.
  void SetUp() override {
    // The parent has to exist first, because the child is created with its row key.
    parent = MakeTag(client(), "parentTAG000", "Parent");
    child = MakeTag(client(), "childTAG0000", "Child", "character", parent->ID);
    auto parentOnly = MakeIllust(client(), "parentOnly", ArchiveTime(1), {parent});
    auto childOnly = MakeIllust(client(), "childOnly", ArchiveTime(2), {child});
    auto both = MakeIllust(client(), "both", ArchiveTime(3), {parent, child});
    MakeIllust(client(), "untagged", ArchiveTime(4));
    // The book receives "both" before "childOnly", although "both" is the newer one. A listing
    // that followed the additions from last to first would start with "childOnly" and fail the
    // book test.
    MakeBook(client(), "book00000000", "Book", {both, childOnly});
    MakeBook(client(), "emptyBook000", "Empty");
  }
  // Unlike Count, this adds the "?" itself. It goes through ListedIDs, which expects status 200,
  // so tests of refused searches call server.Get directly.
  std::vector<std::string> Search(const std::string& query) {
    return ListedIDs(server.Get("/api/illusts/search/?" + query));
  }

  std::shared_ptr<store::Tag> parent;
  std::shared_ptr<store::Tag> child;
};

// This search does not descend the tag tree: "childOnly" carries a child of parentTAG000 and is
// still missing from the parent's listing. An unknown tag is an empty result with count 0, not an
// error.
TEST_F(IllustSearch, tagListsOnlyItsOwnIllustsWithAllTheirTags) {
  using V = std::vector<std::string>;
  EXPECT_EQ(Search("tagID=parentTAG000"), (V{"both", "parentOnly"}));
  EXPECT_EQ(Search("tagID=childTAG0000"), (V{"both", "childOnly"}));
  EXPECT_EQ(Search("tagID=unknownTAG00"), V{});
  EXPECT_EQ(Count("?tagID=parentTAG000"), "2");
  EXPECT_EQ(Count("?tagID=unknownTAG00"), "0");

  // Entry 0 is "both", the newest row with the child tag. It must show the parent tag as well, so
  // the filter picks the illustrations without trimming the tags shown for them.
  auto body = JSONBody(server.Get("/api/illusts/search/?tagID=childTAG0000"));
  std::vector<std::string> tagsOfBoth;
  for (const auto& tag : body.at(0).at("tags").as_array()) {
    tagsOfBoth.emplace_back(tag.at("tagID").as_string());
  }
  // Sorting keeps the test independent of the order in which a reply lists an illustration's tags.
  std::sort(tagsOfBoth.begin(), tagsOfBoth.end());
  EXPECT_EQ(tagsOfBoth, (V{"childTAG0000", "parentTAG000"}));
}

TEST_F(IllustSearch, bookListsItsIllustsInCreationOrder) {
  using V = std::vector<std::string>;
  EXPECT_EQ(Search("bookID=book00000000"), (V{"both", "childOnly"}));
  EXPECT_EQ(Count("?bookID=book00000000"), "2");
  EXPECT_EQ(Search("bookID=emptyBook000"), V{});
  EXPECT_EQ(Count("?bookID=emptyBook000"), "0");
  // An unknown book answers like an unknown tag.
  auto unknown = server.Get("/api/illusts/search/?bookID=unknownBOOK0");
  EXPECT_EQ(unknown.status, 200);
  EXPECT_EQ(unknown.body, "null");
  EXPECT_EQ(Count("?bookID=unknownBOOK0"), "0");
  EXPECT_EQ(Count(), "4");
}

TEST_F(IllustSearch, tagWinsOverBookAndOneIsRequired) {
  using V = std::vector<std::string>;
  // The expected rows tell three behaviours apart: the book alone would give "both" and
  // "childOnly", both filters combined would give just "both", and the tag alone gives "both" and
  // "parentOnly". The count of 2 likewise rules out combining them, which would give 1.
  EXPECT_EQ(Search("tagID=parentTAG000&bookID=book00000000"), (V{"both", "parentOnly"}));
  EXPECT_EQ(Count("?tagID=parentTAG000&bookID=book00000000"), "2");
  // An empty tagID counts as absent, so the book decides. When both are empty, the request is
  // refused like one that names neither.
  EXPECT_EQ(Search("tagID=&bookID=book00000000"), (V{"both", "childOnly"}));
  // Parameter names are matched with their case, so "TagID" is no filter at all. A page alone is
  // not enough either.
  for (const std::string query : {"", "?page=1", "?tagID=&bookID=", "?TagID=parentTAG000"}) {
    SCOPED_TRACE(query);
    auto reply = server.Get("/api/illusts/search/" + query);
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, R"("Query cannot be empty.")");
  }
}

// Twelve illustrations in one book make a page of ten, a page of two and then an empty page, while
// the count covers all twelve.
TEST_F(IllustSearch, pagesOfABook) {
  std::vector<std::shared_ptr<store::Illust>> illusts;
  for (int i = 0; i < 12; ++i) {
    illusts.push_back(MakeIllust(client(), "paged" + std::to_string(i), ArchiveTime(100 + i)));
  }
  MakeBook(client(), "bigBook00000", "Big", illusts);
  EXPECT_EQ(Search("bookID=bigBook00000"), Names("paged", 11, 2));
  EXPECT_EQ(Search("bookID=bigBook00000&page=2"), Names("paged", 1, 0));
  EXPECT_EQ(Search("bookID=bigBook00000&page=3"), std::vector<std::string>{});
  EXPECT_EQ(Count("?bookID=bigBook00000"), "12");
}

// An archive large enough that a filter's first page is read by walking the newest-first index
// and its later pages by reading the links: 60 illustrations made in shuffled order, their
// creation times in runs of three equal ones; "even" on every second one, "rare" on two, "empty"
// on none; a book with the odd ones. Every page and count of every filter must be the rows
// selected and ordered here: newest first, equal times by row key, newest first.
class GalleryShapes : public IllustList {
 protected:
  void SetUp() override {
    auto even = MakeTag(client(), "evenTAG00000", "Even");
    auto rare = MakeTag(client(), "rareTAG00000", "Rare");
    // A tag that exists without any links is a different case from an unknown one; the filter
    // table below covers both.
    MakeTag(client(), "emptyTAG0000", "Empty");
    std::vector<int> order(60);
    // Multiplying by 37 modulo 60 starts 0, 37, 14, 51, 28. The creation order thus differs from
    // the numbering, and ties are not simply in number order: g3, g4 and g5 share a time but are
    // made at positions 39, 52 and 5, so with growing keys they list as g4, g3, g5.
    for (int i = 0; i < 60; ++i) order[i] = (i * 37) % 60;  // 37 is prime to 60: a permutation
    std::vector<std::shared_ptr<store::Illust>> odd;
    for (int i : order) {
      std::vector<std::shared_ptr<store::Tag>> tags;
      if (i % 2 == 0) tags.push_back(even);
      // g4 is even, so it has both tags, while g31 is odd, so it is rare and in the book. The rare
      // filter thus crosses the other two.
      if (i == 4 || i == 31) tags.push_back(rare);
      auto illust = MakeIllust(client(), "g" + std::to_string(i), ArchiveTime(i / 3), tags);
      // The row key is known only after the insert and decides ties, so it is kept together with
      // the number.
      all.push_back({illust->ID, i});
      if (i % 2 == 1) odd.push_back(illust);
    }
    MakeBook(client(), "oddBOOK00000", "Odd", odd);
    MakeBook(client(), "emptyBOOK000", "Empty");
  }

  // The expected listing: the illustrations `keep` selects, newest first, ties by key.
  std::vector<std::string> Expected(const std::function<bool(int)>& keep) const {
    // Sorts a copy, since the method is const and is called once per filter.
    auto sorted = all;
    std::sort(sorted.begin(), sorted.end(), [](const Made& a, const Made& b) {
      // The divisor 3 has to match the ArchiveTime(i / 3) in SetUp. Equal quotients mean equal
      // creation times, and then the higher row key comes first.
      return a.i / 3 != b.i / 3 ? a.i / 3 > b.i / 3 : a.key > b.key;
    });
    std::vector<std::string> ids;
    for (const auto& m : sorted) {
      if (keep(m.i)) ids.push_back("g" + std::to_string(m.i));
    }
    return ids;
  }

  struct Made {
    int64_t key;
    int i;
  };
  std::vector<Made> all;
};

TEST_F(GalleryShapes, everyPageAndCountOfEveryFilterIsTheSpecifiedRows) {
  struct Case {
    std::string name;
    // Ends in "?" or "&", so that "page=" can be appended directly.
    std::string listing;  // path and query, without the page
    std::string count;    // query of the count
    std::function<bool(int)> keep;
  };
  const std::vector<Case> cases = {
      {"all", "/api/illusts/latest/?", "", [](int) { return true; }},
      {"popular tag", "/api/illusts/search/?tagID=evenTAG00000&", "?tagID=evenTAG00000",
       [](int i) { return i % 2 == 0; }},
      {"rare tag", "/api/illusts/search/?tagID=rareTAG00000&", "?tagID=rareTAG00000",
       [](int i) { return i == 4 || i == 31; }},
      {"empty tag", "/api/illusts/search/?tagID=emptyTAG0000&", "?tagID=emptyTAG0000",
       [](int) { return false; }},
      {"unknown tag", "/api/illusts/search/?tagID=noSuchTAG000&", "?tagID=noSuchTAG000",
       [](int) { return false; }},
      {"book", "/api/illusts/search/?bookID=oddBOOK00000&", "?bookID=oddBOOK00000",
       [](int i) { return i % 2 == 1; }},
      {"empty book", "/api/illusts/search/?bookID=emptyBOOK000&", "?bookID=emptyBOOK000",
       [](int) { return false; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto expected = Expected(c.keep);
    std::vector<std::string> listed;
    // Rounds up to full pages of ten: 60 rows give 6, 2 rows give 1 and 0 rows give 0. The loop
    // goes one page further, so an empty filter is still asked for page 1.
    const int pages = static_cast<int>(expected.size() + 9) / 10;
    for (int page = 1; page <= pages + 1; ++page) {
      auto ids = ListedIDs(server.Get(c.listing + "page=" + std::to_string(page)));
      // `listed` still holds just the earlier pages here, so the difference is what remains, and
      // the insert must stay below this check. For the rare tag, page 1 expects min(10, 2) = 2 and
      // page 2 expects 0.
      EXPECT_EQ(ids.size(),
                page <= pages ? std::min<size_t>(10, expected.size() - listed.size()) : 0u)
          << "page " << page;
      listed.insert(listed.end(), ids.begin(), ids.end());
    }
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(Count(c.count), std::to_string(expected.size()));
  }
}

// The counts are answered from memory between writes; each kind of write that can change one
// makes it exact again. Each step's counts are read before the write, so a stale answer would
// show.
TEST_F(GalleryShapes, countsAfterEveryKindOfWrite) {
  // The four values are, in order: all illustrations, the even tag, the rare tag and the odd book.
  // Every call reads all four, so a write that wrongly changes an unrelated count is noticed too.
  auto counts = [&] {
    return std::vector<std::string>{Count(), Count("?tagID=evenTAG00000"),
                                    Count("?tagID=rareTAG00000"), Count("?bookID=oddBOOK00000")};
  };
  using V = std::vector<std::string>;
  // Fatal, because every later expectation is a change from these starting values.
  ASSERT_EQ(counts(), (V{"60", "30", "2", "30"}));

  // Two pixels of three bytes each, for an image 2 wide and 1 high.
  const uint8_t pixels[] = {10, 20, 30, 40, 50, 60};
  auto registered = server.Post(
      "/api/illusts/register",
      R"({"base64":")" + testing::DataURL(testing::WritePng(2, 1, PNG_FORMAT_RGB, pixels)) +
          R"(","tags":["evenTAG00000","rareTAG00000"]})");
  ASSERT_EQ(registered.status, 200) << registered.body;
  // The new illustration carries both tags but is in no book, so the first three counts rise by
  // one.
  EXPECT_EQ(counts(), (V{"61", "31", "3", "30"}));

  // The update replaces the tag list: g4 had both tags and keeps just the even one, so the rare
  // count drops from 3 to 2.
  auto updated =
      server.Patch("/api/illusts/update", R"({"illustID":"g4","tags":["evenTAG00000"]})");
  ASSERT_EQ(updated.status, 200) << updated.body;
  EXPECT_EQ(counts(), (V{"61", "31", "2", "30"}));

  // Even illustrations may join the book as well; its count grows from 30 to 32 and the tag counts
  // stay.
  auto added =
      server.Patch("/api/books/update", R"({"bookID":"oddBOOK00000","addedIllusts":["g4","g6"]})");
  ASSERT_EQ(added.status, 200) << added.body;
  EXPECT_EQ(counts(), (V{"61", "31", "2", "32"}));

  auto removed =
      server.Patch("/api/books/update", R"({"bookID":"oddBOOK00000","removedIllusts":["g1"]})");
  ASSERT_EQ(removed.status, 200) << removed.body;
  EXPECT_EQ(counts(), (V{"61", "31", "2", "31"}));

  // g6 is even and joined the book two steps earlier, so one deletion lowers the total, the even
  // count and the book count, but not the rare one.
  auto deleted = server.Delete("/api/illusts/delete", R"({"illustID":"g6"})");
  ASSERT_EQ(deleted.status, 200) << deleted.body;
  EXPECT_EQ(counts(), (V{"60", "30", "2", "30"}));

  // Deleting a tag removes its links, not the illustrations: the total stays 60 and the deleted
  // tag now counts 0, like an unknown one. The same holds for the book below.
  auto tagDeleted = server.Delete("/api/tags/delete", R"({"tagID":"rareTAG00000"})");
  ASSERT_EQ(tagDeleted.status, 200) << tagDeleted.body;
  EXPECT_EQ(counts(), (V{"60", "30", "0", "30"}));

  auto bookDeleted = server.Delete("/api/books/delete", R"({"bookID":"oddBOOK00000"})");
  ASSERT_EQ(bookDeleted.status, 200) << bookDeleted.body;
  EXPECT_EQ(counts(), (V{"60", "30", "0", "0"}));
}

// Pages past the middle of a large archive are read from its oldest end: every page of an
// archive of 2,105 illustrations (runs of five equal creation times, made in shuffled order) is
// the specified slice, including the short last page and the empty one after it.
TEST_F(IllustList, deepPagesAreTheSpecifiedSlices) {
  constexpr int kCount = 2105;
  std::vector<int> order(kCount);
  // 1009 is prime and does not divide 2105, so this is a permutation too; it starts 0, 1009, 2018,
  // 922.
  for (int i = 0; i < kCount; ++i) order[i] = static_cast<int>((int64_t{i} * 1009) % kCount);
  auto made = client()
                  .Illust
                  .MapCreateBulk(order,
                                 [](store::IllustCreate& c, size_t, int i) {
                                   // The hash must differ from row to row because its column is
                                   // unique.
                                   c.SetIllustID("d" + std::to_string(i))
                                       .SetCreatedAt(ArchiveTime(i / 5))
                                       .SetSha1Hash("sha1-d" + std::to_string(i))
                                       .SetOriginalURL("");
                                 })
                  .SaveX(app::Context::Background());
  std::vector<std::pair<int, int64_t>> keys;  // (i, row key)
  // Pairs each number with its row key by position, which relies on the bulk create returning the
  // rows in the order of its input.
  for (size_t k = 0; k < made.size(); ++k) keys.emplace_back(order[k], made[k]->ID);
  std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) {
    // Runs of five here, matching ArchiveTime(i / 5) above.
    return a.first / 5 != b.first / 5 ? a.first / 5 > b.first / 5 : a.second > b.second;
  });
  std::vector<std::string> expected;
  for (const auto& [i, key] : keys) expected.push_back("d" + std::to_string(i));

  std::vector<std::string> listed;
  // 2105 rows fill 210 pages and leave five rows for page 211; page 212 is the empty one after the
  // end and adds nothing to `listed`.
  for (int page = 1; page <= 212; ++page) {
    auto ids = ListedIDs(server.Get("/api/illusts/latest/?page=" + std::to_string(page)));
    listed.insert(listed.end(), ids.begin(), ids.end());
  }
  EXPECT_EQ(listed, expected);
  EXPECT_EQ(server.Get("/api/illusts/latest/?page=212").body, "null");
  EXPECT_EQ(Count(), std::to_string(kCount));
}

TEST_F(IllustList, onlyGetIsAllowed) {
  for (const std::string path :
       {"/api/illusts/latest/", "/api/illusts/search/?tagID=x", "/api/illusts/count"}) {
    // "get" is refused because HTTP method names are case-sensitive. A HEAD reply has no body to
    // compare, so the message is checked for the other two alone.
    for (const std::string method : {"POST", "HEAD", "get"}) {
      SCOPED_TRACE(method + " " + path);
      auto reply = server.Send(method, path);
      EXPECT_EQ(reply.status, 405);
      if (method != "HEAD") {
        EXPECT_EQ(reply.body, R"("MethodNotAllowed: Only GET method is allowed.")");
      }
    }
  }
}

TEST_F(IllustList, storeFailureAnswers500AndShowsTheNotice) {
  auto tag = MakeTag(client(), "tagAAAAAAAAA", "Tag");
  MakeIllust(client(), "one", ArchiveTime(0), {tag});
  // Removes the link table under the running server. The one tagged illustration gives the plain
  // listing tags to load, so it fails as well and not just the two tag filters.
  testing::ExecRawSQL(server.Dir() / "data/database.sqlite", "DROP TABLE illust_tags");
  // The tag "x" does not exist, yet the answer must be 500: a failed read may not pass for an
  // unknown tag with an empty listing.
  for (const std::string target : {"/api/illusts/latest/", "/api/illusts/search/?tagID=x",
                                   "/api/illusts/count?tagID=tagAAAAAAAAA"}) {
    SCOPED_TRACE(target);
    auto reply = server.Get(target);
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.body, R"("InternalError: Failed to get illusts.")");
    EXPECT_EQ(reply.Header("Connection"), "close");
  }
  auto notices = server.Notices();
  // One notice per failed request, in the order of the requests. The check is fatal because
  // notices[2], the one from the count, is read below.
  ASSERT_EQ(notices.size(), 3u);
  for (const auto& notice : notices) {
    EXPECT_TRUE(notice.starts_with("データベースからのイラストの取得に失敗しました。\n")) << notice;
  }
  EXPECT_NE(notices[2].find("IllustCountRequestHandler"), std::string::npos) << notices[2];
}

}  // namespace
}  // namespace vistrelle
