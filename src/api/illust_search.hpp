#pragma once

// The gallery reads: the newest illustrations page by page, those of one tag or one book, and how
// many there are.

#include <boost/describe.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/context.hpp"
#include "app/data_layout.hpp"
#include "http/message.hpp"
#include "store/client.hpp"

namespace vistrelle::api {

// How many illustrations one page of the gallery holds.
inline constexpr int64_t kIllustsPerPage = 10;

struct GetIllustsOptions {
  std::string TagID;   // empty: no tag filter
  std::string BookID;  // empty: no book filter
  int64_t Page = 0;    // 0: every matching illustration
  // A search, used when neither TagID nor BookID is set; all its conditions hold together.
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

// How many illustrations getIllusts would list without a page, counted by the database.
store::Result<int64_t> countIllusts(store::Client& client, const app::Context& ctx,
                                    const std::vector<GetIllustsOption>& options);

// The "page" query parameter: 1 when missing, not a whole number, or 0; negative numbers as they
// are (they list the first page).
int64_t parsePageNumber(const http::Request& r);

struct MinifiedTagInfo {
  std::string tagID;
  std::string tagType;
  std::string officialName;
};
BOOST_DESCRIBE_STRUCT(MinifiedTagInfo, (), (tagID, tagType, officialName))

struct IllustSearchResponse {
  std::string illustID;
  std::string createdAt;  // RFC 3339
  std::string originalURL;
  std::optional<std::vector<MinifiedTagInfo>> tags;  // null when the illustration has none
};
BOOST_DESCRIBE_STRUCT(IllustSearchResponse, (), (illustID, createdAt, originalURL, tags))

// GET /api/illusts/latest/?page=N
void IllustGetRequestHandler(http::Response& w, const http::Request& r, store::Client& client,
                             const app::Context& ctx);
// GET /api/illusts/search/?tagID=...|bookID=...&page=N
void IllustSearchRequestHandler(http::Response& w, const http::Request& r, store::Client& client,
                                const app::Context& ctx);
// GET /api/illusts/count[?tagID=...|bookID=...]
void IllustCountRequestHandler(http::Response& w, const http::Request& r, store::Client& client,
                               const app::Context& ctx);
// GET /api/illusts/query/?tag=...&not=...&sub=1&untagged=1&source=...&page=N: the illustrations
// having every `tag` and no `not` tag, untagged ones only, those whose source address contains
// `source`; the same pages and reply as the listing. Without any condition, every illustration.
void IllustQueryRequestHandler(http::Response& w, const http::Request& r, store::Client& client,
                               const app::Context& ctx);
// GET /api/illusts/query/count?...: how many illustrations that search lists over all its pages.
void IllustQueryCountRequestHandler(http::Response& w, const http::Request& r,
                                    store::Client& client, const app::Context& ctx);

// What the browser client needs to pick an illustration's image for a card: the original's size
// and the widths of the thumbnails that exist (utils/thumbnails.hpp).
struct IllustImageResponse {
  std::string illustID;
  int width = 0;
  int height = 0;
  std::vector<int> thumbs;
};
BOOST_DESCRIBE_STRUCT(IllustImageResponse, (), (illustID, width, height, thumbs))

// GET /api/illusts/images/?ids=a,b,c: one entry per identifier whose file exists, in the order
// asked; null when none does. Not more than 100 identifiers.
void IllustImagesRequestHandler(http::Response& w, const http::Request& r, store::Client& client,
                                const app::Context& ctx, const app::DataLayout& data);

}  // namespace vistrelle::api
