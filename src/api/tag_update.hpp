#pragma once

// The changes of a tag: its name, aliases and parent, and its deletion.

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

// PATCH /api/tags/update
void TagInfoUpdateRequestHandler(http::Response& w, const http::Request& r, store::Client& client,
                                 const app::Context& ctx);
// DELETE /api/tags/delete: 200 also when no tag has the identifier.
void TagDeleteRequestHandler(http::Response& w, const http::Request& r, store::Client& client,
                             const app::Context& ctx);

}  // namespace vistrelle::api
