/*
 * Answers the gallery's read requests, either with a page of illustrations as JSON or with a bare
 * count as plain text. A handler first checks the method, then turns the query string into filter
 * options, hands these to utils::getIllusts or utils::countIllusts, and passes the result to
 * respondIllusts or respondCount, which write the reply. The handlers for one tag or one book read
 * their parameters leniently, while the query handlers go through ParseIllustQuery, whose error
 * message becomes a 400 reply. No state is kept here between requests.
 */
#include "api/illust_search.hpp"

#include <algorithm>
#include <charconv>
#include <expected>
#include <source_location>
#include <string_view>

#include <fmt/format.h>

#include "utils/gallery_filter.hpp"
#include "utils/reply.hpp"

namespace vistrelle::api {

// Makes no query of its own: the tags come from illust.Edges, so the caller has to read them
// together with the record, as the WithTags() query in similar.cpp does.
IllustSearchResponse ToIllustSearchResponse(const store::Illust& illust) {
  IllustSearchResponse reply;
  reply.illustID = illust.IllustID;
  reply.createdAt = store::FormatRFC3339(illust.CreatedAt);
  reply.originalURL = illust.OriginalURL;
  for (const auto& tag : illust.Edges.Tags) {
    // Created at the first tag, so that an illustration without tags keeps an unset optional
    // instead of an empty list.
    if (!reply.tags) reply.tags.emplace();
    reply.tags->push_back(
        {.tagID = tag->TagID, .tagType = tag->TagType, .officialName = tag->OfficialName});
  }
  return reply;
}

namespace {

// `caller` is the place in the handler, not in these helpers: the default argument of
// respondIllusts and respondCount is evaluated where they are called, and is carried through to
// the notice from there.
void respondReadFailure(http::Response& w, std::source_location caller) {
  utils::RespondMessage(w, 500, "InternalError: Failed to get illusts.");
  utils::ShowErrorDialog("データベースからのイラストの取得に失敗しました。", caller);
}

// The listing reply: the array of illustrations, or null when none matched.
void respondIllusts(http::Response& w,
                    const store::Result<std::vector<std::shared_ptr<store::Illust>>>& illusts,
                    std::source_location caller = std::source_location::current()) {
  if (!illusts) respondReadFailure(w, caller);
  std::optional<std::vector<IllustSearchResponse>> reply;
  for (const auto& illust : *illusts) {
    if (!reply) reply.emplace();
    reply->push_back(ToIllustSearchResponse(*illust));
  }
  utils::RespondJSON(w, 200, reply);
}

// The count reply: the number as plain decimal digits.
void respondCount(http::Response& w, const store::Result<int64_t>& count,
                  std::source_location caller = std::source_location::current()) {
  if (!count) respondReadFailure(w, caller);
  w.SetHeader("Content-Type", "text/plain; charset=utf-8");
  w.status = 200;
  w.body = std::to_string(*count);
}

}  // namespace

// Reads leniently and falls back to page 1 instead of failing. "3" and "+3" give 3, "-2" stays -2,
// and "", "0", "2.5" and " 3" all give 1.
int64_t parsePageNumber(const http::Request& r) {
  const std::string text = r.Query("page");
  std::string_view digits = text;
  // One optional sign, then digits only: no spaces, fractions or exponents.
  if (!digits.empty() && digits.front() == '+') {
    // std::from_chars accepts a minus but no plus, so the plus is taken off by hand. What is left
    // of "+-2" would then read as -2, hence the test for a second sign.
    digits.remove_prefix(1);
    if (!digits.empty() && digits.front() == '-') return 1;
  }
  int64_t page = 0;
  const char* end = digits.data() + digits.size();
  auto [stop, error] = std::from_chars(digits.data(), end, page);
  // std::from_chars stops without an error at the first character it cannot use, so "12abc" would
  // pass as 12 if `stop` were not compared with the end. A number too large for int64_t sets
  // `error` and ends up as page 1 too.
  if (digits.empty() || error != std::errc{} || stop != end) page = 0;
  return page == 0 ? 1 : page;
}

void IllustGetRequestHandler(http::Response& w, const http::Request& r, store::Client& client,
                             const app::Context& ctx) {
  if (!utils::ValidateRequestMethod(w, r, "GET")) return;
  respondIllusts(w, utils::getIllusts(client, ctx, utils::WithPage(parsePageNumber(r))));
}

// An empty tagID or bookID counts as not given; with neither, the request is refused, unlike the
// count below, which then takes no filter.
void IllustSearchRequestHandler(http::Response& w, const http::Request& r, store::Client& client,
                                const app::Context& ctx) {
  if (!utils::ValidateRequestMethod(w, r, "GET")) return;
  const std::string tagID = r.Query("tagID");
  const std::string bookID = r.Query("bookID");
  const int64_t page = parsePageNumber(r);
  // A tag given alongside a book wins: the book is ignored.
  if (!tagID.empty()) {
    respondIllusts(w,
                   utils::getIllusts(client, ctx, utils::WithTagID(tagID), utils::WithPage(page)));
  } else if (!bookID.empty()) {
    respondIllusts(
        w, utils::getIllusts(client, ctx, utils::WithBookID(bookID), utils::WithPage(page)));
  } else {
    utils::RespondMessage(w, 400, "Query cannot be empty.");
  }
}

void IllustCountRequestHandler(http::Response& w, const http::Request& r, store::Client& client,
                               const app::Context& ctx) {
  if (!utils::ValidateRequestMethod(w, r, "GET")) return;
  std::vector<utils::GetIllustsOption> options;
  // The tag is tried before the book, as in the search, so that the count of a request naming both
  // belongs to the same filter as its listing.
  if (const std::string tagID = r.Query("tagID"); !tagID.empty()) {
    options.push_back(utils::WithTagID(tagID));
  } else if (const std::string bookID = r.Query("bookID"); !bookID.empty()) {
    options.push_back(utils::WithBookID(bookID));
  }
  respondCount(w, utils::countIllusts(client, ctx, options));
}

namespace {

// Counts the required and the excluded tags together, after repeats are dropped: 60 and 40 pass,
// 60 and 41 do not.
constexpr size_t kMaxSearchTags = 100;
// The bound is written out in the text, so it has to change together with kMaxSearchTags.
constexpr std::string_view kTooManyTags = "TooManyTags: At most 100 tags in one search.";

}  // namespace

// The checks run in the order tag, not, their number, sub, untagged, page, and the first to fail
// ends the reading with its message. `source` and `bookID` are passed on unchecked, even when
// empty.
std::expected<std::vector<utils::GetIllustsOption>, std::string> ParseIllustQuery(
    std::string_view rawQuery) {
  // Made only to use the request's own query parsing on a bare string; its other fields are not
  // set.
  http::Request r;
  r.rawQuery = rawQuery;
  // Every value of a repeated tag parameter, each once, in the order given.
  auto tagIDs = [&](std::string_view key) -> std::expected<std::vector<std::string>, std::string> {
    std::vector<std::string> ids;
    for (auto& id : r.QueryAll(key)) {
      if (id.empty()) return std::unexpected(fmt::format("`{}` cannot be empty.", key));
      if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(std::move(id));
    }
    return ids;
  };
  // "1" or "0"; absent is "0".
  auto flag = [&](std::string_view key) -> std::expected<bool, std::string> {
    // Only the first value counts, so "sub=1&sub=0" is true. A present but empty "sub=" is neither
    // 1 nor 0 and is refused.
    const auto values = r.QueryAll(key);
    if (values.empty() || values.front() == "0") return false;
    if (values.front() == "1") return true;
    return std::unexpected(fmt::format("`{}` must be 1 or 0.", key));
  };
  auto tags = tagIDs("tag");
  if (!tags) return std::unexpected(tags.error());
  auto notTags = tagIDs("not");
  if (!notTags) return std::unexpected(notTags.error());
  // Each required tag nests one more condition in the statement, and SQLite refuses an expression
  // more than 1000 deep: without a bound any page could make the read fail (an image whose
  // address names a thousand tags). No search by hand comes near the bound.
  if (tags->size() + notTags->size() > kMaxSearchTags) {
    return std::unexpected(std::string(kTooManyTags));
  }
  auto descendants = flag("sub");
  if (!descendants) return std::unexpected(descendants.error());
  auto untagged = flag("untagged");
  if (!untagged) return std::unexpected(untagged.error());
  int64_t page = 1;
  if (const auto pages = r.QueryAll("page"); !pages.empty()) {
    // Digits only: unlike the listing's lenient page, a search page that does not read is refused.
    const std::string& text = pages.front();
    auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), page);
    // The test for an empty text has to come first, since front() may not be called on an empty
    // string. "page=" is therefore refused, whereas a missing page keeps the 1 set above; "+2",
    // "2x" and "0" are refused as well.
    if (text.empty() || text.front() == '-' || error != std::errc{} ||
        stop != text.data() + text.size() || page < 1) {
      return std::unexpected(std::string("`page` must be a whole number from 1 on."));
    }
  }
  return std::vector<utils::GetIllustsOption>{utils::WithTags(std::move(*tags)),
                                              utils::WithoutTags(std::move(*notTags)),
                                              utils::WithDescendants(*descendants),
                                              utils::WithUntagged(*untagged),
                                              utils::WithSource(r.Query("source")),
                                              utils::WithBookID(r.Query("bookID")),
                                              utils::WithPage(page)};
}

void IllustQueryRequestHandler(http::Response& w, const http::Request& r, store::Client& client,
                               const app::Context& ctx) {
  if (!utils::ValidateRequestMethod(w, r, "GET")) return;
  auto options = ParseIllustQuery(r.rawQuery);
  if (!options) return utils::RespondMessage(w, 400, options.error());
  respondIllusts(w, utils::getIllusts(client, ctx, *options));
}

// Reads the query with the same parser as the listing, so what the listing refuses is refused here
// with the same message, a bad page included.
void IllustQueryCountRequestHandler(http::Response& w, const http::Request& r,
                                    store::Client& client, const app::Context& ctx) {
  if (!utils::ValidateRequestMethod(w, r, "GET")) return;
  auto options = ParseIllustQuery(r.rawQuery);
  if (!options) return utils::RespondMessage(w, 400, options.error());
  respondCount(w, utils::countIllusts(client, ctx, *options));
}

}  // namespace vistrelle::api
