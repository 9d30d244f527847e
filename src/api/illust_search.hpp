#pragma once

// The gallery reads: the newest illustrations page by page, those of one tag or one book, and how
// many there are.

#include <boost/describe.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/context.hpp"
#include "http/message.hpp"
#include "store/client.hpp"
#include "utils/gallery_filter.hpp"

namespace vistrelle::api {

// The "page" query parameter: 1 when missing, not a whole number, or 0; negative numbers as they
// are (they list the first page).
int64_t parsePageNumber(const http::Request& r);

// The search of a query read from its query string ("tag=...&not=...&sub=1"), or the 400 message
// naming what is wrong with it. The bulk actions take their filter in the same form.
std::expected<std::vector<utils::GetIllustsOption>, std::string> ParseIllustQuery(
    std::string_view rawQuery);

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

// The listing's entry of an illustration read with its tags.
IllustSearchResponse ToIllustSearchResponse(const store::Illust& illust);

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

}  // namespace vistrelle::api
