/*
 * Derives the registration limit from the machine's core count and reports it to clients;
 * NewServer takes its limit from the same function, so both numbers agree.
 */
#include "api/status.hpp"

#include <algorithm>
#include <thread>

#include "utils/reply.hpp"

namespace vistrelle::api {

size_t RegistrationWorkers() {
  // Zero when the count cannot be known.
  return std::max(1u, std::thread::hardware_concurrency());
}

void ServerStatusRequestHandler(http::Response& w, const http::Request& r, store::Client&,
                                const app::Context&) {
  if (!utils::ValidateRequestMethod(w, r, "GET")) return;
  utils::RespondJSON(w, 200, ServerStatusResponse{RegistrationWorkers()});
}

}  // namespace vistrelle::api
