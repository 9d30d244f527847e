// The route table with the program's own routes: any request path is either served by the handler
// of its longest matching pattern or redirected once to its clean form, whose request is then
// served without a second redirect.

#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string_view>

#include "fuzz_input.hpp"
#include "http/router.hpp"

namespace {

using namespace vistrelle;

// The program's route patterns (api/routes.cpp and main.cpp), each answering with its own number.
constexpr std::string_view kPatterns[] = {
    "/",
    "/media/illusts/",
    "/api/books/create",
    "/api/books/all/",
    "/api/books/find/",
    "/api/books/update",
    "/api/books/delete",
    "/api/illusts/latest/",
    "/api/illusts/search/",
    "/api/illusts/count",
    "/api/illusts/register",
    "/api/illusts/update",
    "/api/illusts/delete",
    "/api/tags/register",
    "/api/tags/search/",
    "/api/tags/find/",
    "/api/tags/all/",
    "/api/tags/update",
    "/api/tags/delete",
};

http::Router makeTable() {
  http::Router router;
  for (unsigned i = 0; i < std::size(kPatterns); ++i) {
    router.Handle(std::string(kPatterns[i]),
                  [i](http::Response& res, const http::Request&) { res.status = 1000 + i; });
  }
  return router;
}

// The pattern the table must have chosen for a clean path: itself, or the longest subtree above.
unsigned expectedRoute(std::string_view path) {
  unsigned best = 0;
  for (unsigned i = 0; i < std::size(kPatterns); ++i) {
    const std::string_view p = kPatterns[i];
    if (path == p) return 1000 + i;
    if (p.ends_with('/') && path.starts_with(p) && p.size() > kPatterns[best].size()) best = i;
  }
  return 1000 + best;
}

http::Request requestFor(std::string path) {
  http::Request req;
  req.method = "GET";
  req.path = std::move(path);
  req.rawPath = req.path;
  req.target = req.path;
  return req;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const http::Router table = makeTable();
  const std::string path(fuzz::AsText(data, size));

  const std::string clean = http::CleanPath(path);
  if (clean.empty() || clean.front() != '/' || http::CleanPath(clean) != clean ||
      clean.contains("//") || clean.contains("/./") || clean.contains("/../")) {
    std::abort();
  }

  http::Response res;
  http::Request request = requestFor(path);
  table.Serve(res, request);
  if (res.status != 301) {
    // Served as it is: the path was already clean, and its handler is the longest match.
    if (clean != path || res.status != expectedRoute(path)) std::abort();
    return 0;
  }

  // The redirect's target, read back as the server reads a request-target, is served directly.
  http::Request next;
  next.target = std::string(res.Header("Location"));
  if (!http::ParseTarget(next)) std::abort();
  http::Response again;
  http::Request redirected = requestFor(next.path);
  table.Serve(again, redirected);
  if (again.status == 301) std::abort();
  return 0;
}
