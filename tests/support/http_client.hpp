/*
 * Speaks HTTP/1.1 over a blocking socket, with no pooling, redirects or retries. Fetch runs the
 * whole exchange: connect, format, send, read one reply, close. A test that must hold, stall or
 * reuse a connection calls the same steps itself and then owns the descriptor. Bytes received
 * beyond the end of a reply are dropped, so on a kept connection the next request may go out only
 * after the previous reply has been read.
 */
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "json/json.hpp"

namespace vistrelle::testing {

// Sockets are descriptors on Linux and handles on Windows, which fit an int there as well.
#ifdef _WIN32
inline void StartSockets() {
  // The static local makes WSAStartup run once per process, however many connections are opened.
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
}
inline void CloseSocket(int fd) {
  closesocket(static_cast<SOCKET>(fd));
}
constexpr int kSendFlags = 0;
#else
inline void StartSockets() {}
inline void CloseSocket(int fd) {
  close(fd);
}
// Without this flag, sending to a connection the server has closed raises SIGPIPE and kills the
// test process; with it, send fails and SendAll returns false.
constexpr int kSendFlags = MSG_NOSIGNAL;
#endif

struct HttpReply {
  int status = 0;  // 0 when the connection closed without a reply
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Also stays true when status is 0, so check the status first.
  bool complete = true;  // false when the connection closed before the body's end

  // Returns the first match, ignoring ASCII case. An absent header and an empty one both give an
  // empty string; HasHeader tells them apart.
  std::string Header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
      if (json::EqualFoldASCII(key, name)) return value;
    }
    return {};
  }
  bool HasHeader(const std::string& name) const {
    for (const auto& [key, value] : headers) {
      if (json::EqualFoldASCII(key, name)) return true;
    }
    return false;
  }
};

// A receive that waits longer than `seconds` fails instead of blocking the test for ever.
inline void SetReceiveTimeout(int fd, int seconds) {
#ifdef _WIN32
  // Winsock takes this option as a DWORD of milliseconds, POSIX as a timeval.
  const DWORD timeout = static_cast<DWORD>(seconds) * 1000;
#else
  const timeval timeout{seconds, 0};
#endif
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
}

// Whether `fd` has something to read (or was closed) within `milliseconds`.
inline bool WaitReadable(int fd, int milliseconds) {
  // The descriptor field is a SOCKET on Windows and an int elsewhere; the cast keeps the braces
  // from rejecting a narrowing conversion.
  pollfd p{static_cast<decltype(pollfd::fd)>(fd), POLLIN, 0};
#ifdef _WIN32
  return WSAPoll(&p, 1, milliseconds) > 0;
#else
  return poll(&p, 1, milliseconds) > 0;
#endif
}

// A plain blocking HTTP/1.1 client for tests: one request per connection, sent as given.
inline int ConnectLoopback(uint16_t port, const std::string& address = "127.0.0.1") {
  // Only an IPv6 literal contains a colon. The address must be numeric, since inet_pton resolves
  // no names.
  const bool v6 = address.find(':') != std::string::npos;
  StartSockets();
  const int fd = static_cast<int>(socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0));
  // Limits each later recv to 30 seconds. The readers below treat a timeout like a closed
  // connection, so a silent server shows up as status 0 or an incomplete body.
  SetReceiveTimeout(fd, 30);
  int rc;
  if (v6) {
    sockaddr_in6 to{};
    to.sin6_family = AF_INET6;
    to.sin6_port = htons(port);
    inet_pton(AF_INET6, address.c_str(), &to.sin6_addr);
    rc = connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
  } else {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &to.sin_addr);
    rc = connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  if (rc != 0) {
    CloseSocket(fd);
    return -1;
  }
  return fd;
}

inline bool SendAll(int fd, const std::string& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    // send may accept only part of the data, so the loop resumes from the offset reached.
    const auto n = send(fd, data.data() + sent, static_cast<int>(data.size() - sent), kSendFlags);
    if (n <= 0) return false;
    sent += n;
  }
  return true;
}

// Reads the chunks of a chunked body, `data` holding what has arrived so far; false when the
// connection closes before the last chunk.
inline bool ReadChunkedBody(int fd, std::string data, std::string& body) {
  char buffer[65536];
  auto more = [&] {
    const auto n = recv(fd, buffer, sizeof buffer, 0);
    if (n > 0) data.append(buffer, n);
    return n > 0;
  };
  // `at` is the offset in data of the next unread size line. For "4\r\nWiki\r\n0\r\n\r\n" the size
  // is 4 and the payload starts at 3; after it, `at` is 9, where the final zero chunk begins.
  size_t at = 0;
  while (true) {
    size_t lineEnd;
    while ((lineEnd = data.find("\r\n", at)) == std::string::npos) {
      if (!more()) return false;
    }
    // Sizes are hexadecimal; stoul stops at the first other character, so a chunk extension after
    // ';' is ignored.
    const size_t size = std::stoul(data.substr(at, lineEnd - at), nullptr, 16);
    at = lineEnd + 2;
    // The extra 2 covers the CRLF after the payload, or the closing blank line after the zero
    // chunk.
    while (data.size() < at + size + 2) {
      if (!more()) return false;
    }
    if (size == 0) return true;  // no trailer fields are sent
    body.append(data, at, size);
    at += size + 2;
    // Drops the consumed prefix once it passes 1 MiB, so a large body isn't held twice, without
    // shifting the buffer at every chunk. The offset must return to 0 with it.
    if (at > (1u << 20)) data.erase(0, at), at = 0;
  }
}

// Reads one reply from a connection: a body of Content-Length bytes, a chunked one, or one that
// ends with the connection.
inline HttpReply ReadReply(int fd, bool head = false) {
  HttpReply reply;
  std::string data;
  char buffer[65536];
  size_t headerEnd;
  while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos) {
    const auto n = recv(fd, buffer, sizeof buffer, 0);
    // Even a partly received header block leaves status 0.
    if (n <= 0) return reply;
    data.append(buffer, n);
  }
  std::string head_ = data.substr(0, headerEnd);
  // The last recv may have brought the start of the body along with the headers; those bytes must
  // not be lost.
  std::string rest = data.substr(headerEnd + 4);
  size_t lineEnd = head_.find("\r\n");
  std::string statusLine = head_.substr(0, lineEnd);
  // In "HTTP/1.1 200 OK" the first space is at 8, so the three characters from 9 are the code.
  reply.status = std::stoi(statusLine.substr(statusLine.find(' ') + 1, 3));
  size_t pos = lineEnd == std::string::npos ? head_.size() : lineEnd + 2;
  long length = -1;
  bool chunked = false;
  while (pos < head_.size()) {
    size_t end = head_.find("\r\n", pos);
    // The last header line has no CRLF here, because head_ was cut before the blank line.
    if (end == std::string::npos) end = head_.size();
    std::string line = head_.substr(pos, end - pos);
    size_t colon = line.find(':');
    std::string name = line.substr(0, colon);
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    if (json::EqualFoldASCII(name, "Content-Length")) length = std::stol(value);
    if (json::EqualFoldASCII(name, "Transfer-Encoding")) chunked = value == "chunked";
    reply.headers.emplace_back(name, value);
    pos = end + 2;
  }
  // A HEAD reply may state a Content-Length but carries no body; waiting for one would last until
  // the close or the timeout.
  if (head) return reply;
  if (chunked) {
    reply.complete = ReadChunkedBody(fd, std::move(rest), reply.body);
    return reply;
  }
  // Without a length, only the close or a timeout ends the body, and complete stays true.
  while (length < 0 || static_cast<long>(rest.size()) < length) {
    const auto n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    rest.append(buffer, n);
  }
  reply.complete = length < 0 || static_cast<long>(rest.size()) >= length;
  reply.body = length >= 0 ? rest.substr(0, length) : rest;
  return reply;
}

inline std::string FormatRequest(const std::string& method, const std::string& target,
                                 const std::string& body,
                                 const std::vector<std::pair<std::string, std::string>>& headers,
                                 bool close = true) {
  std::string request = method + " " + target + " HTTP/1.1\r\n";
  bool hasHost = false;
  for (const auto& [name, value] : headers) {
    request += name + ": " + value + "\r\n";
    hasHost = hasHost || json::EqualFoldASCII(name, "Host");
  }
  if (!hasHost) request += "Host: localhost\r\n";
  if (close) request += "Connection: close\r\n";
  // These methods state a length even for an empty body, as "Content-Length: 0"; a bodyless GET
  // sends none.
  if (!body.empty() || method == "POST" || method == "PATCH" || method == "DELETE") {
    request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  }
  return request + "\r\n" + body;
}

inline HttpReply Fetch(uint16_t port, const std::string& method, const std::string& target,
                       const std::string& body = {},
                       const std::vector<std::pair<std::string, std::string>>& headers = {},
                       const std::string& address = "127.0.0.1") {
  int fd = ConnectLoopback(port, address);
  // A failed connection gives the same status 0 as one closed without a reply.
  if (fd < 0) return {};
  // The result is ignored because a server may answer and close before taking the whole body; the
  // reply is read either way.
  SendAll(fd, FormatRequest(method, target, body, headers));
  HttpReply reply = ReadReply(fd, method == "HEAD");
  CloseSocket(fd);
  return reply;
}

}  // namespace vistrelle::testing
