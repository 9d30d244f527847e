#pragma once

// What the browser client needs to know of the machine that serves it.

#include <boost/describe.hpp>

#include <cstddef>

#include "app/context.hpp"
#include "http/message.hpp"
#include "store/client.hpp"

namespace vistrelle::api {

// How many registrations are encoded at once: one per core, since each keeps a core busy for
// seconds. The server runs no more than this many; the client sends no more than this many.
size_t RegistrationWorkers();

// GET /api/status/
struct ServerStatusResponse {
  size_t cores = 0;  // the number of registrations the server encodes at once
};
BOOST_DESCRIBE_STRUCT(ServerStatusResponse, (), (cores))

void ServerStatusRequestHandler(http::Response& w, const http::Request& r, store::Client& client,
                                const app::Context& ctx);

}  // namespace vistrelle::api
