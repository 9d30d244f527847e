#include "utils/gallery_filter.hpp"

#include <algorithm>
#include <limits>

#include "store/driver.hpp"

namespace vistrelle::utils {

namespace {

GetIllustsOptions applyOptions(const std::vector<GetIllustsOption>& options) {
  GetIllustsOptions o;
  for (const auto& option : options) option(o);
  return o;
}

bool searching(const GetIllustsOptions& o);
store::Result<store::IllustQuery> searchQuery(store::Client& client, const app::Context& ctx,
                                              const GetIllustsOptions& o, double rowsWanted);

// How many illustrations the filter matches, a tag's or book's read from the link table alone,
// all answered from memory until the next write. An unknown tag or book counts 0.
store::Result<int64_t> filteredCount(store::Client& client, const app::Context& ctx,
                                     const GetIllustsOptions& o) {
  // A search inside a book counts its matches, not the book's links.
  if (searching(o)) {
    auto query = searchQuery(client, ctx, o, 0);
    if (!query) return std::unexpected(query.error());
    return query->Count(ctx);
  }
  if (!o.BookID.empty()) {
    return client.Book.Query().Where(store::book::BookIDEQ(o.BookID)).CountLinks("illusts", ctx);
  }
  if (!o.TagID.empty()) {
    return client.Tag.Query().Where(store::tag::TagIDEQ(o.TagID)).CountLinks("illusts", ctx);
  }
  return client.Illust.Query().Count(ctx);
}

// Which way a filtered page is read, given how many links the filter's rarest tag (or its book)
// has. Walking the newest-first index and probing each illustration's links reads about
// (rows wanted) x (all illustrations) / (linked illustrations) rows before the page is full;
// reading the linked illustrations and sorting them reads each of them once. The first wins for
// a popular tag's early pages, the second for a rare tag or a small book.
store::Result<bool> walkNewestFirst(store::Client& client, const app::Context& ctx, int64_t linked,
                                    double rowsWanted) {
  if (rowsWanted <= 0) return false;  // every row: read the links
  if (linked == 0) return false;
  auto all = client.Illust.Query().Count(ctx);
  if (!all) return std::unexpected(all.error());
  return rowsWanted * static_cast<double>(*all) <
         static_cast<double>(linked) * static_cast<double>(linked);
}

bool searching(const GetIllustsOptions& o) {
  return !o.Tags.empty() || !o.NotTags.empty() || o.Untagged || !o.Source.empty();
}

// The tags a search term stands for: the tag itself, and with `descendants` its whole subtree.
store::tag::Predicate searchedTags(store::tag::Predicate tags, bool descendants) {
  return descendants ? store::tag::InSubtreeOf(std::move(tags)) : tags;
}

// A search, each condition an existence probe of the link table's key. The rarest required tag
// decides the plan: when its links are fewer than a walk of the newest-first index would read,
// its links are read first and the other conditions probed for each of them.
store::Result<store::IllustQuery> searchQuery(store::Client& client, const app::Context& ctx,
                                              const GetIllustsOptions& o, double rowsWanted) {
  auto query = client.Illust.Query();
  std::optional<size_t> rarest;
  int64_t fewestLinks = 0;
  for (size_t i = 0; i < o.Tags.size(); ++i) {
    auto links = client.Tag.Query()
                     .Where(searchedTags(store::tag::TagIDEQ(o.Tags[i]), o.Descendants))
                     .CountLinks("illusts", ctx);
    if (!links) return std::unexpected(links.error());
    if (!rarest || *links < fewestLinks) {
      rarest = i;
      fewestLinks = *links;
    }
  }
  bool walk = true;
  if (rarest) {
    auto w = walkNewestFirst(client, ctx, fewestLinks, rowsWanted);
    if (!w) return std::unexpected(w.error());
    walk = *w;
  }
  for (size_t i = 0; i < o.Tags.size(); ++i) {
    auto tags = searchedTags(store::tag::TagIDEQ(o.Tags[i]), o.Descendants);
    query.Where(i == rarest && !walk ? store::illust::HasTagsWith(std::move(tags))
                                     : store::illust::HasTagsWithExists(std::move(tags)));
  }
  if (!o.NotTags.empty()) {
    // With descendants, excluding a tag excludes its whole subtree (a work and its characters).
    // A walk probes each row it passes; a read of every matching row (a count, or a page of the
    // rarest tag's links) sets the excluded illustrations aside once instead, since SQLite runs
    // the subtree's recursive sub-select again inside every probe.
    auto excluded = searchedTags(store::tag::TagIDIn(o.NotTags), o.Descendants);
    query.Where(store::illust::Not(walk && rowsWanted > 0
                                       ? store::illust::HasTagsWithExists(std::move(excluded))
                                       : store::illust::HasTagsWith(std::move(excluded))));
  }
  if (o.Untagged) query.Where(store::illust::Not(store::illust::HasTagsWithExists()));
  if (!o.Source.empty()) query.Where(store::illust::OriginalURLContains(o.Source));
  // A search from a book's gallery stays inside that book.
  if (!o.BookID.empty()) {
    query.Where(store::illust::HasBooksWithExists(store::book::BookIDEQ(o.BookID)));
  }
  return query;
}

// The filter, in the same statement as the listing: a sub-select over the link table, so neither
// a book nor a tag is read first and an unknown identifier simply matches nothing.
store::Result<store::IllustQuery> filteredQuery(store::Client& client, const app::Context& ctx,
                                                const GetIllustsOptions& o, double rowsWanted) {
  if (searching(o)) return searchQuery(client, ctx, o, rowsWanted);
  if (o.BookID.empty() && o.TagID.empty()) return client.Illust.Query();
  auto linked = filteredCount(client, ctx, o);
  if (!linked) return std::unexpected(linked.error());
  auto walk = walkNewestFirst(client, ctx, *linked, rowsWanted);
  if (!walk) return std::unexpected(walk.error());
  auto query = client.Illust.Query();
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

GetIllustsOption WithTags(std::vector<std::string> tagIDs) {
  return [tagIDs = std::move(tagIDs)](GetIllustsOptions& o) { o.Tags = tagIDs; };
}

GetIllustsOption WithoutTags(std::vector<std::string> tagIDs) {
  return [tagIDs = std::move(tagIDs)](GetIllustsOptions& o) { o.NotTags = tagIDs; };
}

GetIllustsOption WithDescendants(bool descendants) {
  return [descendants](GetIllustsOptions& o) { o.Descendants = descendants; };
}

GetIllustsOption WithUntagged(bool untagged) {
  return [untagged](GetIllustsOptions& o) { o.Untagged = untagged; };
}

GetIllustsOption WithSource(std::string text) {
  return [text = std::move(text)](GetIllustsOptions& o) { o.Source = text; };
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
  if (o.Page != 0 && o.TagID.empty() && o.BookID.empty() && !searching(o) &&
      pageOffset(o.Page) >= kCountedOffset) {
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

store::Result<std::vector<IllustKey>> getIllustKeys(store::Client& client, const app::Context& ctx,
                                                    const std::vector<GetIllustsOption>& options) {
  GetIllustsOptions o = applyOptions(options);
  o.Page = 0;
  auto query = filteredQuery(client, ctx, o, 0);
  if (!query) return std::unexpected(query.error());
  std::vector<IllustKey> keys;
  auto read = query->Order(store::Desc("created_at", "id"))
                  .Select("id", "illust_id")
                  .Each(ctx, [&](const store::Row& row) -> store::Result<void> {
                    keys.push_back({row.Int(0), std::string(row.Text(1))});
                    return {};
                  });
  if (!read) return std::unexpected(read.error());
  return keys;
}

store::Result<int64_t> countIllusts(store::Client& client, const app::Context& ctx,
                                    const std::vector<GetIllustsOption>& options) {
  return filteredCount(client, ctx, applyOptions(options));
}

}  // namespace vistrelle::utils
