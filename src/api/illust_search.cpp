#include "api/illust_search.hpp"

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

// The filter, in the same statement as the listing: a sub-select over the link table, so neither
// a book nor a tag is read first and an unknown identifier simply matches nothing.
store::IllustQuery filteredQuery(store::Client& client, const GetIllustsOptions& o) {
  auto query = client.Illust.Query();
  if (!o.BookID.empty()) {
    query.Where(store::illust::HasBooksWith(store::book::BookIDEQ(o.BookID)));
  } else if (!o.TagID.empty()) {
    // Only this tag: illustrations linked to its child tags alone are not listed.
    query.Where(store::illust::HasTagsWith(store::tag::TagIDEQ(o.TagID)));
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

store::Result<std::vector<std::shared_ptr<store::Illust>>> getIllusts(
    store::Client& client, const app::Context& ctx, const std::vector<GetIllustsOption>& options) {
  const GetIllustsOptions o = applyOptions(options);
  auto query = filteredQuery(client, o);
  if (o.Page != 0) query.Limit(kIllustsPerPage).Offset(pageOffset(o.Page));
  return query.Order(store::Desc("created_at", "id")).WithTags().All(ctx);
}

store::Result<int64_t> countIllusts(store::Client& client, const app::Context& ctx,
                                    const std::vector<GetIllustsOption>& options) {
  return filteredQuery(client, applyOptions(options)).Count(ctx);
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
