#include "api/illust_search.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <source_location>
#include <string_view>

#include "utils/reply.hpp"

namespace vistrelle::api {

namespace {

GetIllustsOptions applyOptions(const std::vector<GetIllustsOption>& options) {
  GetIllustsOptions o;
  for (const auto& option : options) option(o);
  return o;
}

// How many illustrations the filter matches, each count read from the link table alone and then
// answered from memory until the next write. An unknown tag or book counts 0.
store::Result<int64_t> filteredCount(store::Client& client, const app::Context& ctx,
                                     const GetIllustsOptions& o) {
  if (!o.BookID.empty()) {
    return client.Book.Query().Where(store::book::BookIDEQ(o.BookID)).CountLinks("illusts", ctx);
  }
  if (!o.TagID.empty()) {
    return client.Tag.Query().Where(store::tag::TagIDEQ(o.TagID)).CountLinks("illusts", ctx);
  }
  return client.Illust.Query().Count(ctx);
}

// Which way a filtered page is read. Walking the newest-first index and probing each
// illustration's links reads about (rows wanted) x (all illustrations) / (linked illustrations)
// rows before the page is full; reading the linked illustrations and sorting them reads each of
// them once. The first wins for a popular tag's early pages, the second for a rare tag or a
// small book.
store::Result<bool> walkNewestFirst(store::Client& client, const app::Context& ctx,
                                    const GetIllustsOptions& o, double rowsWanted) {
  if (rowsWanted <= 0) return false;  // every row: read the links
  auto linked = filteredCount(client, ctx, o);
  if (!linked) return std::unexpected(linked.error());
  if (*linked == 0) return false;
  auto all = client.Illust.Query().Count(ctx);
  if (!all) return std::unexpected(all.error());
  return rowsWanted * static_cast<double>(*all) <
         static_cast<double>(*linked) * static_cast<double>(*linked);
}

// The filter, in the same statement as the listing: a sub-select over the link table, so neither
// a book nor a tag is read first and an unknown identifier simply matches nothing.
store::Result<store::IllustQuery> filteredQuery(store::Client& client, const app::Context& ctx,
                                                const GetIllustsOptions& o, double rowsWanted) {
  auto query = client.Illust.Query();
  if (o.BookID.empty() && o.TagID.empty()) return query;
  auto walk = walkNewestFirst(client, ctx, o, rowsWanted);
  if (!walk) return std::unexpected(walk.error());
  if (!o.BookID.empty()) {
    auto book = store::book::BookIDEQ(o.BookID);
    query.Where(*walk ? store::illust::HasBooksWithExists(book)
                      : store::illust::HasBooksWith(book));
  } else {
    // Only this tag: illustrations linked to its child tags alone are not listed.
    auto tag = store::tag::TagIDEQ(o.TagID);
    query.Where(*walk ? store::illust::HasTagsWithExists(tag) : store::illust::HasTagsWith(tag));
  }
  return query;
}

// Rows skipped before `page`. Pages below 1 start at the first row; a page so far out that the
// product overflows lies past every row.
int64_t pageOffset(int64_t page) {
  if (page <= 1) return 0;
  int64_t offset = 0;
  if (__builtin_mul_overflow(page - 1, kIllustsPerPage, &offset)) {
    return std::numeric_limits<int64_t>::max();
  }
  return offset;
}

IllustSearchResponse toIllustSearchResponse(const store::Illust& illust) {
  IllustSearchResponse reply;
  reply.illustID = illust.IllustID;
  reply.createdAt = store::FormatRFC3339(illust.CreatedAt);
  reply.originalURL = illust.OriginalURL;
  for (const auto& tag : illust.Edges.Tags) {
    if (!reply.tags) reply.tags.emplace();
    reply.tags->push_back(
        {.tagID = tag->TagID, .tagType = tag->TagType, .officialName = tag->OfficialName});
  }
  return reply;
}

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
    reply->push_back(toIllustSearchResponse(*illust));
  }
  utils::RespondJSON(w, 200, reply);
}

}  // namespace

GetIllustsOption WithTagID(std::string tagID) {
  return [tagID = std::move(tagID)](GetIllustsOptions& o) { o.TagID = tagID; };
}

GetIllustsOption WithBookID(std::string bookID) {
  return [bookID = std::move(bookID)](GetIllustsOptions& o) { o.BookID = bookID; };
}

GetIllustsOption WithPage(int64_t page) {
  return [page](GetIllustsOptions& o) { o.Page = page; };
}

namespace {

using Illusts = std::vector<std::shared_ptr<store::Illust>>;

// From this offset on, a page of the whole archive is worth counting the archive for.
constexpr int64_t kCountedOffset = 1000;

// A page of the whole archive past its middle, read from the oldest end, so the index walk to it
// is at most half the archive: the same rows in the same order (equal creation times by row key),
// reversed. The rows are counted in the same read transaction, so both ends see the same archive.
store::Result<std::optional<Illusts>> pageFromOldest(store::Client& client, const app::Context& ctx,
                                                     int64_t offset) {
  auto tx = client.BeginTx(ctx, {.readOnly = true});
  if (!tx) return std::unexpected(tx.error());
  auto total = (*tx)->Illust.Query().Count(ctx);
  if (!total) return std::unexpected(total.error());
  if (offset <= *total / 2) return std::nullopt;
  int64_t fromOldest = *total - offset - kIllustsPerPage;
  int64_t rows = kIllustsPerPage;
  if (fromOldest < 0) {
    rows += fromOldest;
    fromOldest = 0;
  }
  if (rows <= 0) return Illusts{};
  auto page = (*tx)
                  ->Illust.Query()
                  .Order(store::Asc("created_at", "id"))
                  .Limit(rows)
                  .Offset(fromOldest)
                  .WithTags()
                  .All(ctx);
  if (!page) return std::unexpected(page.error());
  std::reverse(page->begin(), page->end());
  return std::move(*page);
}

}  // namespace

store::Result<std::vector<std::shared_ptr<store::Illust>>> getIllusts(
    store::Client& client, const app::Context& ctx, const std::vector<GetIllustsOption>& options) {
  const GetIllustsOptions o = applyOptions(options);
  if (o.Page != 0 && o.TagID.empty() && o.BookID.empty() && pageOffset(o.Page) >= kCountedOffset) {
    auto page = pageFromOldest(client, ctx, pageOffset(o.Page));
    if (!page) return std::unexpected(page.error());
    if (*page) return std::move(**page);
  }
  const int64_t offset = o.Page != 0 ? pageOffset(o.Page) : 0;
  // Without a page every matching row is wanted (0).
  const double rowsWanted = o.Page != 0 ? static_cast<double>(offset) + kIllustsPerPage : 0;
  auto query = filteredQuery(client, ctx, o, rowsWanted);
  if (!query) return std::unexpected(query.error());
  if (o.Page != 0) query->Limit(kIllustsPerPage).Offset(offset);
  return query->Order(store::Desc("created_at", "id")).WithTags().All(ctx);
}

store::Result<int64_t> countIllusts(store::Client& client, const app::Context& ctx,
                                    const std::vector<GetIllustsOption>& options) {
  return filteredCount(client, ctx, applyOptions(options));
}

int64_t parsePageNumber(const http::Request& r) {
  const std::string text = r.Query("page");
  std::string_view digits = text;
  // One optional sign, then digits only: no spaces, fractions or exponents.
  if (!digits.empty() && digits.front() == '+') {
    digits.remove_prefix(1);
    if (!digits.empty() && digits.front() == '-') return 1;
  }
  int64_t page = 0;
  const char* end = digits.data() + digits.size();
  auto [stop, error] = std::from_chars(digits.data(), end, page);
  if (digits.empty() || error != std::errc{} || stop != end) page = 0;
  return page == 0 ? 1 : page;
}

void IllustGetRequestHandler(http::Response& w, const http::Request& r, store::Client& client,
                             const app::Context& ctx) {
  if (!utils::ValidateRequestMethod(w, r, "GET")) return;
  respondIllusts(w, getIllusts(client, ctx, WithPage(parsePageNumber(r))));
}

void IllustSearchRequestHandler(http::Response& w, const http::Request& r, store::Client& client,
                                const app::Context& ctx) {
  if (!utils::ValidateRequestMethod(w, r, "GET")) return;
  const std::string tagID = r.Query("tagID");
  const std::string bookID = r.Query("bookID");
  const int64_t page = parsePageNumber(r);
  // A tag given alongside a book wins: the book is ignored.
  if (!tagID.empty()) {
    respondIllusts(w, getIllusts(client, ctx, WithTagID(tagID), WithPage(page)));
  } else if (!bookID.empty()) {
    respondIllusts(w, getIllusts(client, ctx, WithBookID(bookID), WithPage(page)));
  } else {
    utils::RespondMessage(w, 400, "Query cannot be empty.");
  }
}

void IllustCountRequestHandler(http::Response& w, const http::Request& r, store::Client& client,
                               const app::Context& ctx) {
  if (!utils::ValidateRequestMethod(w, r, "GET")) return;
  std::vector<GetIllustsOption> options;
  if (const std::string tagID = r.Query("tagID"); !tagID.empty()) {
    options.push_back(WithTagID(tagID));
  } else if (const std::string bookID = r.Query("bookID"); !bookID.empty()) {
    options.push_back(WithBookID(bookID));
  }
  auto count = countIllusts(client, ctx, options);
  if (!count) respondReadFailure(w, std::source_location::current());
  w.SetHeader("Content-Type", "text/plain; charset=utf-8");
  w.status = 200;
  w.body = std::to_string(*count);
}

}  // namespace vistrelle::api
