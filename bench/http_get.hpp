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
};

// One GET on a fresh connection.
inline Reply Get(uint16_t port, const std::string& target) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) die("cannot connect");
  const std::string request =
      "GET " + target + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size())) {
    die("cannot send");
  }
  std::string reply;
  char buffer[1 << 16];
  ssize_t n;
  while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) reply.append(buffer, n);
  close(fd);
  if (!reply.starts_with("HTTP/1.1 ")) die(target + ": no reply");
  return {std::atoi(reply.c_str() + 9), reply.size()};
}

}  // namespace vistrelle::bench
