#pragma once

// The changes of a recorded picture: its source address and tags, and its deletion together with
// its image file.

#include <boost/describe.hpp>

#include <string>
#include <vector>

#include "app/context.hpp"
#include "app/data_layout.hpp"
#include "http/message.hpp"
#include "store/client.hpp"

namespace vistrelle::api {

// PATCH /api/illusts/update: the source address and the complete tag set, restated whole.
struct IllustUpdateRequest {
  std::string illustID;
  std::string originalURL;
  std::vector<std::string> tags;
};
BOOST_DESCRIBE_STRUCT(IllustUpdateRequest, (), (illustID, originalURL, tags))

// DELETE /api/illusts/delete
struct IllustDeleteRequest {
  std::string illustID;
};
BOOST_DESCRIBE_STRUCT(IllustDeleteRequest, (), (illustID))

// Removes the files of an illustration whose record has been deleted and committed: its
// thumbnails, then its image. False when the image is still there.
bool RemoveDeletedIllustFiles(const app::DataLayout& data, const std::string& illustID);

void IllustInfoUpdateRequestHandler(http::Response& w, const http::Request& r,
                                    store::Client& client, const app::Context& ctx);
// Deletes the record, then its image file; a file already gone is no failure.
void IllustDeleteRequestHandler(http::Response& w, const http::Request& r, store::Client& client,
                                const app::Context& ctx, const app::DataLayout& data);

}  // namespace vistrelle::api
