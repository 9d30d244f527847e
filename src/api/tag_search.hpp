#pragma once

// The tag reads: search by name or alias, lookup, the whole list and the illustration counts.

#include <boost/describe.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/context.hpp"
#include "http/message.hpp"
#include "store/client.hpp"
#include "store/time.hpp"

namespace vistrelle::api {

// How many illustrations a tag has: those linked to it directly (not through its descendants).
struct TagIllustCountResponse {
  std::string tagID;
  int64_t illusts = 0;
};
BOOST_DESCRIBE_STRUCT(TagIllustCountResponse, (), (tagID, illusts))

// GET /api/tags/search/?query=...&exclude=...: tags whose official name or an alias contains the
// text, without the excluded identifiers.
void TagSearchRequestHandler(http::Response& w, const http::Request& r, store::Client& client,
                             const app::Context& ctx);
// GET /api/tags/find/?tagID=...
void TagFindRequestHandler(http::Response& w, const http::Request& r, store::Client& client,
                           const app::Context& ctx);
// GET /api/tags/all/: every tag, newest first.
void GetAllTagsRequestHandler(http::Response& w, const http::Request& r, store::Client& client,
                              const app::Context& ctx);
// GET /api/tags/counts/?tagID=...&tagID=...: the illustration count of each named tag that exists,
// or of every tag when none is named, read in one statement; null when there is none.
void TagCountsRequestHandler(http::Response& w, const http::Request& r, store::Client& client,
                             const app::Context& ctx);
}  // namespace vistrelle::api
