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

// What happens once deleted illustrations' records are committed, by one deletion or by a bulk
// one: they leave the similarity index, and their thumbnails and images are removed. Every other
// piece of state kept about illustrations outside the database is to be told here too. Gives the
// ones whose files are gone (an image that cannot be removed stays).
std::vector<std::string> ForgetDeletedIllusts(const app::DataLayout& data,
                                              similar::SimilarPictures& similar,
                                              const std::vector<std::string>& illustIDs);

void IllustInfoUpdateRequestHandler(http::Response& w, const http::Request& r,
                                    store::Client& client, const app::Context& ctx);
// Deletes the record, then its image file; a file already gone is no failure.
void IllustDeleteRequestHandler(http::Response& w, const http::Request& r, store::Client& client,
                                const app::Context& ctx, const app::DataLayout& data,
                                similar::SimilarPictures& similar);

}  // namespace vistrelle::api
