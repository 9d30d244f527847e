#pragma once

// Registration of a new picture: its image stored (with thumbnails) and recorded with its tags.

#include <boost/describe.hpp>

#include <string>
#include <vector>

#include "app/context.hpp"
#include "app/data_layout.hpp"
#include "http/message.hpp"
#include "json/in_place.hpp"
#include "similar/similar_pictures.hpp"
#include "store/client.hpp"

namespace vistrelle::api {

// POST /api/illusts/register
struct IllustRegisterRequest {
  // The image as a data URL: header, comma, base64 of the file. Tens of megabytes, so it is read in
  // place from the request body rather than copied.
  json::InPlaceString base64;
  std::string originalURL;
  std::vector<std::string> tags;  // tag identifiers; unknown ones are dropped
};
BOOST_DESCRIBE_STRUCT(IllustRegisterRequest, (), (base64, originalURL, tags))

// Stores the image as data/illusts/<illust_id>.webp and records it with its tags. A data URL whose
// text was registered before is refused with 400 "IllustAlreadyExists". The request's body is
// released once the image is decoded.
void IllustRegisterRequestHandler(http::Response& w, http::Request& r, store::Client& client,
                                  const app::Context& ctx, const app::DataLayout& data,
                                  similar::SimilarPictures& similar);
}  // namespace vistrelle::api
