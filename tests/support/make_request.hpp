#pragma once

#include <stdexcept>
#include <string>

#include "http/message.hpp"

namespace vistrelle::testing {

// A request as the server hands it to the handlers: `target` is split into the decoded path, the
// path as sent and the query. The peer is local unless a test says otherwise.
inline http::Request MakeRequest(std::string method, std::string target, http::Headers headers = {},
                                 std::string peer = "127.0.0.1:50000") {
  http::Request req;
  req.method = std::move(method);
  req.target = std::move(target);
  req.headers = std::move(headers);
  req.peer = std::move(peer);
  if (!http::ParseTarget(req)) throw std::invalid_argument("not a routable target: " + req.target);
  return req;
}

}  // namespace vistrelle::testing
