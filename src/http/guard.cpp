#include "http/guard.hpp"

#include <utility>

#include "json/json.hpp"

namespace vistrelle::http {

namespace {

bool isDigits(std::string_view text, size_t maxLength) {
  if (text.empty() || text.size() > maxLength) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// "127.a.b.c" in dotted decimal, each part 0 to 255.
bool isLoopbackIPv4(std::string_view host) {
  int parts = 0;
  while (true) {
    size_t dot = host.find('.');
    std::string_view part = host.substr(0, dot);
    if (!isDigits(part, 3) || std::stoi(std::string(part)) > 255) return false;
    if (parts == 0 && std::stoi(std::string(part)) != 127) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    host.remove_prefix(dot + 1);
  }
  return parts == 4;
}

// Host without its port: "[::1]:9090" -> "[::1]", "localhost:9090" -> "localhost". An empty
// or non-numeric port leaves something that is no loopback name.
std::string_view withoutPort(std::string_view host) {
  size_t colon = host.rfind(':');
  if (colon == std::string_view::npos || host.find(']', colon) != std::string_view::npos) {
    return host;  // no port, or the colon belongs to an IPv6 literal
  }
  if (!isDigits(host.substr(colon + 1), 5)) return {};
  return host.substr(0, colon);
}

bool isUnsafeMethod(std::string_view method) {
  return json::EqualFoldASCII(method, "POST") || json::EqualFoldASCII(method, "PATCH") ||
         json::EqualFoldASCII(method, "DELETE");
}

// A header that answers a browser's cross-origin check would hand our data to other sites.
void dropCORSHeaders(Response& res) {
  std::erase_if(res.headers, [](const auto& header) {
    constexpr std::string_view kPrefix = "Access-Control-Allow-";
    std::string_view name = header.first;
    return name.size() >= kPrefix.size() &&
           json::EqualFoldASCII(name.substr(0, kPrefix.size()), kPrefix);
  });
}

// Stops a browser from running a stored file whose content looks like script or HTML.
void addNoSniff(Response& res) {
  res.SetHeader("X-Content-Type-Options", "nosniff");
}

void refuse(Response& res, unsigned status) {
  res.status = status;
  res.body.clear();
  res.file.reset();
}

}  // namespace

bool IsLocalPeer(std::string_view peer) {
  // A plain prefix test on the address text, as the server writes it (IPv4 dotted, also when it
  // arrived on a dual-stack socket).
  return peer.starts_with("127.0.0.1") || peer.starts_with("[::1]");
}

bool IsLoopbackHost(std::string_view host) {
  std::string_view name = withoutPort(host);
  return json::EqualFoldASCII(name, "localhost") || name == "[::1]" || isLoopbackIPv4(name);
}

bool IsCrossSiteWrite(const Request& req) {
  return isUnsafeMethod(req.method) && IsCrossSiteRequest(req);
}

bool IsCrossSiteRequest(const Request& req) {
  if (req.HeaderCount("Origin") > 0 &&
      req.Header("Origin") != "http://" + std::string(req.Header("Host"))) {
    return true;  // includes "Origin: null" from sandboxed frames and opaque redirects
  }
  if (req.HeaderCount("Sec-Fetch-Site") > 0) {
    std::string_view site = req.Header("Sec-Fetch-Site");
    return site != "same-origin" && site != "none";
  }
  return false;
}

Handler Proxy(bool allowExternalAccess, Handler next) {
  return [allowExternalAccess, next = std::move(next)](Response& res, Request& req) {
    // Set first, so a handler that abandons its request still sends it.
    addNoSniff(res);
    if (!allowExternalAccess) {
      if (!IsLocalPeer(req.peer)) return refuse(res, 403);
      // Without exactly one Host there is no name to check.
      if (req.HeaderCount("Host") != 1) return refuse(res, 400);
      if (!IsLoopbackHost(req.Header("Host"))) return refuse(res, 403);
    }
    if (IsCrossSiteWrite(req)) return refuse(res, 403);
    next(res, req);
    dropCORSHeaders(res);
    addNoSniff(res);
  };
}

}  // namespace vistrelle::http
