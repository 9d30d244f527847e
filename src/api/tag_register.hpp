#pragma once

// Registration of a tag with its aliases and parent.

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

// POST /api/tags/register: 200 with an empty body once the tag is stored.
void TagRegisterRequestHandler(http::Response& w, const http::Request& r, store::Client& client,
                               const app::Context& ctx);
}  // namespace vistrelle::api
