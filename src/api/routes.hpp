#pragma once

#include "app/context.hpp"
#include "http/router.hpp"
#include "store/client.hpp"

namespace vistrelle::api {

// Signature of every API handler: the reply to write, the request, the store and the
// application context.
using ApiHandler = void (*)(http::Response&, const http::Request&, store::Client&,
                            const app::Context&);

// Puts the API routes and the image route on the route table. The client's files at "/" are
// registered separately.
void RegisterRoutes(http::Router& router, store::Client& client, const app::Context& context);

}  // namespace vistrelle::api
