#pragma once

// The gallery's filter (a tag or a book, or a search: required and excluded tags, descendants,
// untagged, source) and its query planning: which link is read first, whether the newest-first
// index is walked, and from which end a deep page is read. The listing, the search, their counts
// and the bulk actions all read through it.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/context.hpp"
#include "store/client.hpp"

namespace vistrelle::utils {

// How many illustrations one page of the gallery holds.
inline constexpr int64_t kIllustsPerPage = 10;

struct GetIllustsOptions {
  std::string TagID;   // empty: no tag filter
  std::string BookID;  // empty: no book filter
  int64_t Page = 0;    // 0: every matching illustration
  // A search, all its conditions holding together; with BookID, inside that book.
  std::vector<std::string> Tags;     // each of these tags is linked
  std::vector<std::string> NotTags;  // none of these tags is linked
  bool Descendants = false;          // a tag also counts through its descendants, at any depth
  bool Untagged = false;             // no tag is linked at all
  std::string Source;                // the source address contains this text
};

using GetIllustsOption = std::function<void(GetIllustsOptions&)>;

GetIllustsOption WithTagID(std::string tagID);
GetIllustsOption WithBookID(std::string bookID);
GetIllustsOption WithPage(int64_t page);
GetIllustsOption WithTags(std::vector<std::string> tagIDs);
GetIllustsOption WithoutTags(std::vector<std::string> tagIDs);
GetIllustsOption WithDescendants(bool descendants);
GetIllustsOption WithUntagged(bool untagged);
GetIllustsOption WithSource(std::string text);

// The matching illustrations, newest first (ties by row key, newest first, so pages are stable),
// each with its tags. A book filter wins over a tag filter; an unknown tag or book matches nothing.
store::Result<std::vector<std::shared_ptr<store::Illust>>> getIllusts(
    store::Client& client, const app::Context& ctx, const std::vector<GetIllustsOption>& options);
template <class... O>
store::Result<std::vector<std::shared_ptr<store::Illust>>> getIllusts(store::Client& client,
                                                                      const app::Context& ctx,
                                                                      O... options) {
  return getIllusts(client, ctx, std::vector<GetIllustsOption>{std::move(options)...});
}

// The row key and identifier of an illustration, all a bulk action needs to know of it.
struct IllustKey {
  int64_t key = 0;
  std::string illustID;
};

// The illustrations getIllusts would list without a page, in the same order, read as keys alone
// (no tags), so that a filter matching a hundred thousand of them stays one cheap read.
store::Result<std::vector<IllustKey>> getIllustKeys(store::Client& client, const app::Context& ctx,
                                                    const std::vector<GetIllustsOption>& options);

// How many illustrations getIllusts would list without a page, counted by the database.
store::Result<int64_t> countIllusts(store::Client& client, const app::Context& ctx,
                                    const std::vector<GetIllustsOption>& options);

}  // namespace vistrelle::utils
