/*
 * Routes a request by its decoded path: Serve cleans the path, redirects when the client should
 * use another form, and otherwise runs the handler that match finds. Handle keeps two containers
 * in step, a map for exact lookups and a list of subtree patterns ordered for prefix lookups. The
 * free functions build the redirect and error replies and the escaped text that goes into them.
 */
#include "http/router.hpp"

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

namespace vistrelle::http {

namespace {

bool isSubtreePattern(std::string_view pattern) {
  return pattern.ends_with('/');
}

// Characters that may stand unescaped in a URL path: RFC 3986 unreserved characters and the
// sub-delimiters that carry no meaning inside a path.
bool isPathSafe(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // "%" and "?" are left out on purpose: in a decoded path they are data, and unescaped they would
  // start an escape or the query.
  return std::string_view("-_.~$&+,/:;=@").find(static_cast<char>(c)) != std::string_view::npos;
}

std::string withQuery(std::string location, const Request& req) {
  // The query is still in its escaped form, so it is appended without encoding it again.
  if (!req.rawQuery.empty()) location += "?" + req.rawQuery;
  return location;
}

}  // namespace

void NotFound(Response& res) {
  res.SetHeader("Content-Type", "text/plain; charset=utf-8");
  res.status = 404;
  res.body = "404 page not found\n";
  // A file left in the response would be sent instead of this body.
  res.file.reset();
}

void Redirect(Response& res, const Request& req, std::string location, unsigned status) {
  if (req.method == "GET" || req.method == "HEAD") {
    res.SetHeader("Content-Type", "text/html; charset=utf-8");
    // Has to come before `location` is moved into the header below. The link sits in a quoted
    // attribute, hence the escaping.
    res.body = fmt::format("<a href=\"{}\">Moved Permanently</a>.\n\n", EscapeHTML(location));
  }
  res.SetHeader("Location", std::move(location));
  res.status = status;
}

std::string CleanPath(std::string_view path) {
  std::vector<std::string_view> segments;
  size_t pos = 0;
  // With "<=", a path ending in "/" yields one last empty segment, which is dropped; an empty path
  // takes the same route and comes out as "/".
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    std::string_view segment = path.substr(pos, end - pos);
    if (segment == "..") {
      // "/a/./b//../c/" collects a and b, drops b at "..", then adds c, giving "/a/c/".
      if (!segments.empty()) segments.pop_back();  // ".." above the root stays at the root
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    pos = end + 1;
  }
  std::string clean;
  for (std::string_view segment : segments) {
    clean += '/';
    clean += segment;
  }
  // A trailing slash names a directory, and it stays.
  if (clean.empty() || path.ends_with('/')) clean += '/';
  return clean;
}

std::string EscapePath(std::string_view path) {
  std::string escaped;
  escaped.reserve(path.size());
  // Works byte by byte as unsigned values, so a two-byte UTF-8 "é" becomes "%C3%A9".
  for (unsigned char c : path) {
    if (isPathSafe(c)) {
      escaped += static_cast<char>(c);
    } else {
      escaped += fmt::format("%{:02X}", c);
    }
  }
  return escaped;
}

std::string EscapeHTML(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&#34;";
        break;
      case '\'':
        escaped += "&#39;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

void Router::Handle(std::string pattern, Handler handler) {
  if (pattern.empty() || pattern.front() != '/') {
    throw std::invalid_argument(fmt::format("route pattern \"{}\" must begin with \"/\"", pattern));
  }
  if (!handler) throw std::invalid_argument(fmt::format("route \"{}\" has no handler", pattern));
  if (routes_.contains(pattern)) {
    throw std::invalid_argument(fmt::format("route \"{}\" registered twice", pattern));
  }
  // All checks come before the first change, so a rejected pattern leaves both containers as they
  // were.
  if (isSubtreePattern(pattern)) {
    // True for the first pattern shorter than the new one; inserting there keeps the list longest
    // first. "/a/b/" lands between "/a/b/c/" and "/a/".
    auto longer = [&](const std::string& other) { return other.size() < pattern.size(); };
    subtrees_.insert(std::find_if(subtrees_.begin(), subtrees_.end(), longer), pattern);
  }
  routes_.emplace(std::move(pattern), std::move(handler));
}

const Handler* Router::match(std::string_view path) const {
  // An exact match wins over any subtree.
  if (auto it = routes_.find(path); it != routes_.end()) return &it->second;
  for (const std::string& subtree : subtrees_) {
    // The first hit is the longest because of the list's order. The lookup cannot miss, since
    // Handle puts each subtree pattern in the map too. The slash in "/a/" keeps it from matching
    // "/ab".
    if (path.starts_with(subtree)) return &routes_.find(subtree)->second;
  }
  return nullptr;
}

// A subtree registered as "/a/" is asked for as "/a": send the client to the slash form, unless
// "/a" is a route of its own.
bool Router::shouldRedirectToSlash(const std::string& path) const {
  if (path.ends_with('/') || routes_.contains(path)) return false;
  return routes_.contains(path + "/");
}

void Router::Serve(Response& res, Request& req) const {
  std::string path = CleanPath(req.path);
  // Tested on the cleaned path and before the comparison below, so "/x/../a" reaches "/a/" in one
  // redirect instead of two.
  if (shouldRedirectToSlash(path)) {
    Redirect(res, req, withQuery(EscapePath(path + "/"), req), 301);
    return;
  }
  // Compares decoded forms, so a path that merely escapes more than it needs to is served without
  // a redirect.
  if (path != req.path) {
    Redirect(res, req, withQuery(EscapePath(path), req), 301);
    return;
  }
  if (const Handler* handler = match(path)) {
    (*handler)(res, req);
  } else {
    NotFound(res);
  }
}

}  // namespace vistrelle::http
