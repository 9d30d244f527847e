#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "http/message.hpp"

namespace vistrelle::http {

// Limits that keep slow, idle or oversized clients from pinning the server.
struct ServerLimits {
  uint64_t maxBodyBytes = 512ull << 20;  // larger bodies get 413
  uint32_t maxHeaderBytes = 64u << 10;   // larger header blocks get 431
  unsigned headerTimeoutSeconds = 30;    // for the header block to arrive
  unsigned idleTimeoutSeconds = 60;      // for a kept-alive connection between requests
  unsigned bodyTimeoutSeconds = 60;      // between two pieces of a body still arriving
  // Requests whose handler never blocks, run on the I/O thread instead of a worker.
  std::function<bool(const Request&)> runInline;
  // Requests that keep a core busy for long (image encodes) run on a pool of their own with
  // `cpuBoundWorkers` threads and wait in line there beyond that, so the other requests never
  // wait behind them and the encodes never crowd out each other's cores.
  std::function<bool(const Request&)> cpuBound;
  size_t cpuBoundWorkers = 1;
  // Requests whose body the handler reads as it arrives (Request::bodyReader), with the body
  // limit of their own in place of `maxBodyBytes`; nullopt for every other request. The handler
  // runs as soon as the header is in, so the guard and the method check refuse before any of the
  // body is read; a body left unread closes the connection after the reply.
  std::function<std::optional<uint64_t>(const Request&)> streamedBody;
};

// An HTTP/1.1 server: one listener, a session per connection with keep-alive, and every request
// handed to `handler` on a worker thread, so a handler that blocks stalls no other connection.
// Networking types stay inside server.cpp.
class Server {
 public:
  explicit Server(Handler handler, ServerLimits limits = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds all local addresses (IPv6 and IPv4) on `port`; 0 picks a free port. On failure gives
  // the error text, for example "listen tcp :9090: bind: address already in use".
  std::string Listen(uint16_t port);
  uint16_t Port() const;

  // Called on an I/O thread, with the error text, when the listener fails for good and serving
  // has stopped.
  using FailureHandler = std::function<void(const std::string& error)>;

  // Starts accepting and serving on background threads. Without a failure handler, the failure is
  // only logged.
  void Start(FailureHandler failed = {});

  // Closes the listener and the idle connections and stops the I/O threads. Requests still in a
  // handler are not waited for; their replies are dropped.
  void Shutdown();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vistrelle::http
