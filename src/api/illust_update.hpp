#pragma once

// The changes of a recorded picture: its source address and tags, and its deletion together with
// its image file.

#include <boost/describe.hpp>

#include <string>
#include <vector>

#include "app/context.hpp"
#include "app/data_layout.hpp"
#include "http/message.hpp"
#include "similar/similar_pictures.hpp"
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

void IllustInfoUpdateRequestHandler(http::Response& w, const http::Request& r,
                                    store::Client& client, const app::Context& ctx);
// Deletes the record, then its image file; a file already gone is no failure.
void IllustDeleteRequestHandler(http::Response& w, const http::Request& r, store::Client& client,
                                const app::Context& ctx, const app::DataLayout& data,
                                similar::SimilarPictures& similar);

// The files of an illustration whose record was deleted: its thumbnails, then its original. False
// when the original is still there (a file already gone is no failure).
bool RemoveDeletedIllustFiles(const app::DataLayout& data, const std::string& illustID);

}  // namespace vistrelle::api
