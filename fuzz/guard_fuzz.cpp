// The local-access guard reads Host, Origin and Sec-Fetch-Site as the browser (or an attacker)
// sent them. Whatever they hold, a non-loopback Host never passes, a write with a foreign Origin
// never passes, and nothing crashes.

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_input.hpp"
#include "http/guard.hpp"

namespace {

// The loopback names, written out independently of the guard: localhost, [::1] or 127.x.y.z in
// dotted decimal, each optionally followed by ":" and a port of one to five digits.
bool expectedLoopback(std::string_view host) {
  auto digits = [](std::string_view s, size_t max) {
    if (s.empty() || s.size() > max) return false;
    for (char c : s) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
  };
  auto name = host;
  if (const size_t colon = host.rfind(':');
      colon != std::string_view::npos && !host.substr(colon).contains(']')) {
    if (!digits(host.substr(colon + 1), 5)) return false;
    name = host.substr(0, colon);
  }
  std::string lower;
  for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "localhost" || name == "[::1]") return true;
  int parts = 0;
  for (size_t start = 0;; ++parts) {
    const size_t dot = name.find('.', start);
    const auto part = name.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (!digits(part, 3) || std::stoi(std::string(part)) > 255) return false;
    if (parts == 0 && std::stoi(std::string(part)) != 127) return false;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts == 3;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vistrelle;
  const auto fields = fuzz::Fields(fuzz::AsText(data, size), 4);
  const std::string_view host = fields[0];

  if (http::IsLoopbackHost(host) != expectedLoopback(host)) std::abort();

  http::Request req;
  req.method = std::string(fields[1]);
  req.peer = "127.0.0.1:40000";
  req.headers = {{"Host", std::string(host)}};
  if (!fields[2].empty()) req.headers.emplace_back("Origin", std::string(fields[2]));
  if (!fields[3].empty()) req.headers.emplace_back("Sec-Fetch-Site", std::string(fields[3]));

  bool reached = false;
  const auto guard = http::Proxy(false, [&](http::Response& res, const http::Request&) {
    reached = true;
    res.status = 200;
  });
  http::Response res;
  guard(res, req);

  if (reached && !expectedLoopback(host)) std::abort();
  if (reached && http::IsCrossSiteWrite(req)) std::abort();
  const bool write = req.method == "POST" || req.method == "PATCH" || req.method == "DELETE";
  if (reached && write && !fields[2].empty() && fields[2] != "http://" + std::string(host)) {
    std::abort();
  }
  if (res.Header("X-Content-Type-Options") != "nosniff") std::abort();
  return 0;
}
