#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/platform_files.hpp"

namespace vistrelle::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Reads the next piece of a body that is handed over as it arrives, blocking until some of it
// is there: the bytes put into `buffer` (0 once the body is complete), or nullopt when the client
// has gone, stalled for longer than the body timeout, sent a malformed body or more than the
// route's limit.
using BodyReader = std::function<std::optional<size_t>(std::span<char> buffer)>;

// One HTTP request as the handlers see it, free of any networking type so every route can be
// driven in tests without a socket.
struct Request {
  std::string method;   // as sent, letter case kept
  std::string target;   // the request-target as sent
  std::string path;     // the path, percent-decoded
  std::string rawPath;  // the path as sent, still escaped
  std::string rawQuery;
  Headers headers;
  std::string body;
  std::string peer;  // "127.0.0.1:5000" or "[::1]:5000"
  // Set instead of `body` on a route whose body is too large to hold (ServerLimits::streamedBody).
  BodyReader bodyReader;

  // The first value of a header (names compared without letter case), or empty.
  std::string_view Header(std::string_view name) const;
  // How many times a header appears.
  size_t HeaderCount(std::string_view name) const;
  // The first value of a query parameter, decoded; empty when absent.
  std::string Query(std::string_view key) const;
  // Every value of a query parameter, decoded, in the order given.
  std::vector<std::string> QueryAll(std::string_view key) const;
};

// Fills `path`, `rawPath` and `rawQuery` from `req.target`, which is either the origin form
// "/path?query" or the absolute form "http://host:port/path?query". The absolute form's authority
// replaces the value of the Host header, as RFC 9112 section 3.2.2 requires, so the Host rules
// apply to it. False for any other form ("*", "host:443") and for a path holding a "%" that starts
// no escape: such a path has no decoded form to route by.
bool ParseTarget(Request& req);

// The parameters of a query string in order, decoded the way browsers encode forms: "+" is a
// blank and "%XX" a byte. A "%" that starts no escape stays as typed, and bytes a URL should not
// hold ("|", "{", non-ASCII) are taken as they are, as browsers leave them in typed addresses:
// this never fails. A parameter without "=" has an empty value.
std::vector<std::pair<std::string, std::string>> ParseQuery(std::string_view rawQuery);

// A file sent as the body of a reply, read by the server while writing. It is the file opened when
// the reply was made, so the body is the one whose size and date the headers give even when the
// name is replaced or removed before the body goes out.
struct FileBody {
  std::shared_ptr<const app::InputFile> file;
  uint64_t offset = 0;
  uint64_t length = 0;
};

// Sends one piece of a body made while it is sent; returns once the piece is on its way, false
// when the client has gone or stopped reading for longer than the idle time.
using BodyWriter = std::function<bool(std::string_view piece)>;

// A body too large to hold, made while it is sent (chunked, without a length): the server calls
// it on the handler's thread once the header has gone out, so it may block. It stops when a write
// fails. A RequestAbandoned thrown from it cuts the reply short, so the client sees it incomplete.
using BodyProducer = std::function<void(const BodyWriter& write)>;

// What a handler writes. A status of 0 means nothing has been written yet; the server then
// answers 200 with an empty body.
struct Response {
  unsigned status = 0;
  Headers headers;
  std::string body;
  std::optional<FileBody> file;  // sent instead of body when set
  BodyProducer stream;           // sent instead of body when set

  bool Written() const { return status != 0; }
  // Replaces every earlier value of the header.
  void SetHeader(std::string_view name, std::string value);
  // Adds a value, keeping earlier ones.
  void AddHeader(std::string_view name, std::string value);
  void DeleteHeader(std::string_view name);
  std::string_view Header(std::string_view name) const;
};

// A handler of the route table: writes its reply into the response. The request is the handler's
// while it runs: one may take its body once read (a registration lets the upload go before its long
// encode).
using Handler = std::function<void(Response&, Request&)>;

}  // namespace vistrelle::http
