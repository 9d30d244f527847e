#pragma once

// The tag endpoints: registration, search and lookup, update and delete.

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

// POST /api/tags/register
struct TagRegisterRequest {
  std::string tagType;
  std::string officialName;
  std::vector<std::string> aliases;
  std::string parentTagID;
};
BOOST_DESCRIBE_STRUCT(TagRegisterRequest, (), (tagType, officialName, aliases, parentTagID))

// PATCH /api/tags/update: the tag's editable properties, restated whole.
struct TagUpdateRequest {
  std::string tagID;
  std::string officialName;
  std::vector<std::string> aliases;
  std::string parentTagID;
};
BOOST_DESCRIBE_STRUCT(TagUpdateRequest, (), (tagID, officialName, aliases, parentTagID))

// DELETE /api/tags/delete
struct TagDeleteRequest {
  std::string tagID;
};
BOOST_DESCRIBE_STRUCT(TagDeleteRequest, (), (tagID))

// How many illustrations a tag has: those linked to it directly (not through its descendants).
struct TagIllustCountResponse {
  std::string tagID;
  int64_t illusts = 0;
};
BOOST_DESCRIBE_STRUCT(TagIllustCountResponse, (), (tagID, illusts))

// POST /api/tags/register: 200 with an empty body once the tag is stored.
void TagRegisterRequestHandler(http::Response& w, const http::Request& r, store::Client& client,
                               const app::Context& ctx);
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
// PATCH /api/tags/update
void TagInfoUpdateRequestHandler(http::Response& w, const http::Request& r, store::Client& client,
                                 const app::Context& ctx);
// DELETE /api/tags/delete: 200 also when no tag has the identifier.
void TagDeleteRequestHandler(http::Response& w, const http::Request& r, store::Client& client,
                             const app::Context& ctx);

}  // namespace vistrelle::api
