#pragma once

// One HTTP request from a benchmark to the server it runs, as a browser's first request would
// make it: a fresh loopback connection, the whole reply read.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "direct_sql.hpp"

namespace vistrelle::bench {

struct Reply {
  int status = 0;
  size_t bytes = 0;  // status line, headers and body
  std::string body;
};

// One request on a fresh connection, its body sent with a length.
inline Reply Send(uint16_t port, const std::string& method, const std::string& target,
                  const std::string& body = {}) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) die("cannot connect");
  std::string request =
      method + " " + target + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n";
  if (!body.empty()) request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  request += "\r\n" + body;
  for (size_t sent = 0; sent < request.size();) {
    const ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) die("cannot send");
    sent += static_cast<size_t>(n);
  }
  std::string reply;
  char buffer[1 << 16];
  ssize_t n;
  while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) reply.append(buffer, n);
  close(fd);
  if (!reply.starts_with("HTTP/1.1 ")) die(target + ": no reply");
  const size_t headersEnd = reply.find("\r\n\r\n");
  return {std::atoi(reply.c_str() + 9), reply.size(),
          headersEnd == std::string::npos ? std::string() : reply.substr(headersEnd + 4)};
}

// One GET on a fresh connection.
inline Reply Get(uint16_t port, const std::string& target) {
  return Send(port, "GET", target);
}

}  // namespace vistrelle::bench
