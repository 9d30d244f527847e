#pragma once

// The image facts of illustrations, for the client's cards.

#include <boost/describe.hpp>

#include <string>
#include <vector>

#include "app/context.hpp"
#include "app/data_layout.hpp"
#include "http/message.hpp"
#include "store/client.hpp"

namespace vistrelle::api {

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
