#pragma once

#include <stdexcept>
#include <string>

namespace vistrelle::http {

// Thrown by a handler that gives up on its request. The server logs the message, sends whatever
// reply the handler had already written, and closes the connection; other requests go on.
class RequestAbandoned : public std::runtime_error {
 public:
  explicit RequestAbandoned(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace vistrelle::http
