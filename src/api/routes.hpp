#pragma once

#include <memory>
#include "app/context.hpp"
#include "app/data_layout.hpp"

#include "http/router.hpp"
#include "http/server.hpp"
#include "similar/similar_pictures.hpp"
#include "store/client.hpp"

namespace vistrelle::api {

// Puts the API routes and the image route on the route table. Each API handler takes the reply to
// write, the request, the store and the application context, and those that touch the data
// folder's files its layout too, and those that add, remove or compare pictures the similar
// pictures' index. The client's files at "/" are registered separately.
void RegisterRoutes(http::Router& router, store::Client& client, const app::Context& context,
                    const app::DataLayout& data, similar::SimilarPictures& similar);

// The program's HTTP server: the local-access guard in front of `router`. Only the API handlers
// can block (database locks, image encoding, the error notice), so they run on worker threads and
// the files are served on the I/O threads.
std::unique_ptr<http::Server> NewServer(const http::Router& router, bool allowExternalAccess);

}  // namespace vistrelle::api
