#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "http/message.hpp"

namespace vistrelle::http {

// The route table. A pattern ending in "/" names a subtree and matches every path below it; any
// other pattern matches only itself. The table is filled before the server starts and only read
// afterwards, so Serve may run on many threads at once.
class Router {
 public:
  // Throws std::invalid_argument for an empty or relative pattern, an empty handler, or a pattern
  // registered twice: each is a wiring mistake.
  void Handle(std::string pattern, Handler handler);

  // Redirects a path that is not canonical, or that names a subtree without its trailing slash,
  // with 301 (query kept); otherwise calls the handler of the longest matching pattern, or
  // answers 404.
  void Serve(Response& res, Request& req) const;

 private:
  const Handler* match(std::string_view path) const;
  bool shouldRedirectToSlash(const std::string& path) const;

  std::map<std::string, Handler, std::less<>> routes_;  // every pattern, subtrees included
  std::vector<std::string> subtrees_;                   // subtree patterns, longest first
};

// The platform's "not found" reply: 404, plain text.
void NotFound(Response& res);

// A redirect to `location` with `status`; GET and HEAD get a short HTML body with the link.
void Redirect(Response& res, const Request& req, std::string location, unsigned status);

// `path` with "." and ".." segments resolved and repeated slashes collapsed; always begins with
// "/" and keeps a trailing slash.
std::string CleanPath(std::string_view path);

// Percent-encodes what may not appear as is in the path of a URL.
std::string EscapePath(std::string_view path);

// Replaces the characters that are special in HTML text and attribute values.
std::string EscapeHTML(std::string_view text);

}  // namespace vistrelle::http
