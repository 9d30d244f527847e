// The route table: canonical-path and trailing-slash redirects, longest match, the catch-all.

#include "http/router.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "support/make_request.hpp"

namespace vistrelle::http {
namespace {

using testing::MakeRequest;

// Taking the request by value gives Router::Serve a named object, so callers can pass the result
// of MakeRequest directly.
void serve(const Router& router, Response& res, Request req) {
  router.Serve(res, req);
}

// The patterns of the real table; each handler answers with its own pattern.
Router apiTable() {
  Router router;
  for (std::string pattern :
       {"/media/illusts/", "/api/books/create", "/api/books/all/", "/api/books/find/",
        "/api/books/update", "/api/books/delete", "/api/illusts/latest/", "/api/illusts/search/",
        "/api/illusts/register", "/api/illusts/update", "/api/illusts/delete", "/api/illusts/count",
        "/api/tags/all/", "/api/tags/search/", "/api/tags/find/", "/api/tags/register",
        "/api/tags/update", "/api/tags/delete", "/"}) {
    // `pattern` is captured by copy because the loop variable is gone by the time a handler runs.
    router.Handle(pattern, [pattern](Response& res, const Request&) {
      res.status = 200;
      res.body = pattern;
    });
  }
  return router;
}

// Just one of `handledBy` and `location` is filled, and the test branches on `location`.
struct RouteCase {
  std::string target;
  std::string handledBy;  // the pattern whose handler ran; empty for a redirect
  std::string location;   // the redirect target; empty when handled
};

// The suite has no name generator, so GoogleTest numbers the cases by position, and inserting one
// shifts the numbers of those after it.
class RouteTest : public ::testing::TestWithParam<RouteCase> {};

TEST_P(RouteTest, routesOrRedirects) {
  const RouteCase& c = GetParam();
  Router router = apiTable();
  Response res;
  serve(router, res, MakeRequest("GET", c.target));
  if (c.location.empty()) {
    EXPECT_EQ(res.status, 200u);
    EXPECT_EQ(res.body, c.handledBy);
  } else {
    EXPECT_EQ(res.status, 301u);
    EXPECT_EQ(res.Header("Location"), c.location);
  }
}

// A combined case in steps: "/x/../api/tags/all?q=1" cleans to "/api/tags/all", which has no exact
// route but a subtree, so "/" is added and "?q=1" put back. Cleaning does not depend on a matching
// route, so "//media" redirects too. "/api/tags" goes to "/" because just deeper patterns such as
// "/api/tags/all/" are registered.
INSTANTIATE_TEST_SUITE_P(
    Table, RouteTest,
    ::testing::Values(
        // A subtree asked for without its slash: redirected, query kept.
        RouteCase{"/api/tags/all", "", "/api/tags/all/"},
        RouteCase{"/api/tags/search?query=x", "", "/api/tags/search/?query=x"},
        RouteCase{"/media/illusts", "", "/media/illusts/"},
        RouteCase{"/api/books/all?page=2&x=%26", "", "/api/books/all/?page=2&x=%26"},
        // Not canonical: redirected to the clean path, query kept.
        RouteCase{"/x/../media/illusts/", "", "/media/illusts/"},
        RouteCase{"//media", "", "/media"}, RouteCase{"/a/./b//c/", "", "/a/b/c/"},
        RouteCase{"/../../etc/passwd", "", "/etc/passwd"},
        RouteCase{"/api//tags/find/?tagID=a", "", "/api/tags/find/?tagID=a"},
        RouteCase{"/a%20b//c", "", "/a%20b/c"},
        // Both at once: one redirect straight to the subtree's slash form.
        RouteCase{"/x/../api/tags/all?q=1", "", "/api/tags/all/?q=1"},
        // Exact patterns match only themselves; subtrees everything below; "/" the rest.
        RouteCase{"/api/books/create", "/api/books/create", ""},
        RouteCase{"/api/books/create/", "/", ""},
        RouteCase{"/api/books/all/", "/api/books/all/", ""},
        RouteCase{"/api/books/all/anything", "/api/books/all/", ""},
        RouteCase{"/api/tags/search/?query=%E3%81%82", "/api/tags/search/", ""},
        RouteCase{"/api/illusts/count", "/api/illusts/count", ""},
        RouteCase{"/api/illusts/count/", "/", ""},
        RouteCase{"/media/illusts/abc.webp", "/media/illusts/", ""},
        RouteCase{"/api/tags", "/", ""}, RouteCase{"/books", "/", ""}, RouteCase{"/", "/", ""}));

// The middle pattern is registered last, so simpler rules fail: taking the first match would
// answer "short" for "/a/b/c/x", and taking the last one "middle".
TEST(RouterTest, longestSubtreeWinsWhateverTheOrderOfRegistration) {
  Router router;
  auto answer = [](std::string text) {
    return [text](Response& res, const Request&) { res.body = text; };
  };
  router.Handle("/a/", answer("short"));
  router.Handle("/a/b/c/", answer("longest"));
  router.Handle("/a/b/", answer("middle"));
  for (auto [target, expected] : std::vector<std::pair<std::string, std::string>>{
           {"/a/x", "short"}, {"/a/b/x", "middle"}, {"/a/b/c/x", "longest"}}) {
    Response res;
    serve(router, res, MakeRequest("GET", target));
    EXPECT_EQ(res.body, expected) << target;
  }
}

// The exact lookup must come before the slash redirect; otherwise "/a" would get a 301 to "/a/"
// and the exact handler could not be reached.
TEST(RouterTest, anExactRouteIsNotRedirectedToASubtreeOfTheSameName) {
  Router router;
  router.Handle("/a", [](Response& res, const Request&) { res.body = "exact"; });
  router.Handle("/a/", [](Response& res, const Request&) { res.body = "subtree"; });
  Response res;
  serve(router, res, MakeRequest("GET", "/a"));
  EXPECT_EQ(res.body, "exact");
}

TEST(RouterTest, withoutCatchAllUnknownPathsAre404) {
  Router router;
  router.Handle("/api/x", [](Response& res, const Request&) { res.status = 200; });
  Response res;
  serve(router, res, MakeRequest("GET", "/nothing"));
  EXPECT_EQ(res.status, 404u);
  EXPECT_EQ(res.body, "404 page not found\n");
  EXPECT_EQ(res.Header("Content-Type"), "text/plain; charset=utf-8");
}

// The HTML link is a fallback for clients that do not follow Location by themselves; a POST gets
// the same status with an empty body.
TEST(RouterTest, redirectCarriesALinkOnlyForGetAndHead) {
  Router router = apiTable();
  Response get;
  serve(router, get, MakeRequest("GET", "/api/tags/all"));
  EXPECT_EQ(get.body, "<a href=\"/api/tags/all/\">Moved Permanently</a>.\n\n");
  EXPECT_EQ(get.Header("Content-Type"), "text/html; charset=utf-8");

  Response post;
  serve(router, post, MakeRequest("POST", "/api/tags/all"));
  EXPECT_EQ(post.status, 301u);
  EXPECT_EQ(post.body, "");
}

// Handle checks its arguments when a route is added, so a mistake shows during set-up and not at
// the first request. The first call has to succeed, since the second is refused just for repeating
// it.
TEST(RouterTest, wiringMistakesAreRefused) {
  Router router;
  auto handler = [](Response&, const Request&) {};
  router.Handle("/a", handler);
  EXPECT_THROW(router.Handle("/a", handler), std::invalid_argument);
  EXPECT_THROW(router.Handle("", handler), std::invalid_argument);
  EXPECT_THROW(router.Handle("a/", handler), std::invalid_argument);
  // The pattern is new and well formed, so the null handler is the one cause of the throw.
  EXPECT_THROW(router.Handle("/b", nullptr), std::invalid_argument);
}

// Replacing the original drops its table, so the copy must hold its own routes and not refer to
// those of the first router.
TEST(RouterTest, routerStaysUsableAfterBeingCopied) {
  Router original = apiTable();
  Router copy = original;
  original = Router();
  Response res;
  serve(copy, res, MakeRequest("GET", "/api/tags/find/x"));
  EXPECT_EQ(res.body, "/api/tags/find/");
}

// A trailing slash survives, but a trailing dot segment leaves none: "/a/b/../" gives "/a/" and
// "/a/b/.." gives "/a". In "/a/../../b/./c" the second ".." is already at the root and is dropped,
// which leaves "/b/c".
TEST(CleanPathTest, resolvesDotsAndSlashes) {
  for (auto [in, out] :
       std::vector<std::pair<std::string, std::string>>{{"", "/"},
                                                        {"/", "/"},
                                                        {"a", "/a"},
                                                        {"/a/b/..", "/a"},
                                                        {"/a/b/../", "/a/"},
                                                        {"/..", "/"},
                                                        {"/./", "/"},
                                                        {"/a/.", "/a"},
                                                        {"///a///b///", "/a/b/"},
                                                        {"/a/../../b/./c", "/b/c"}}) {
    EXPECT_EQ(CleanPath(in), out) << '"' << in << '"';
  }
}

TEST(EscapeTest, pathAndHTML) {
  // Escaping works on UTF-8 bytes, so "ä" becomes two escapes, %C3%A4. "?", "#" and "%" must be
  // escaped, or in a URL they would start a query, a fragment or an escape.
  EXPECT_EQ(EscapePath("/a b/ä?#%"), "/a%20b/%C3%A4%3F%23%25");
  EXPECT_EQ(EscapePath("/keep-_.~$&+,:;=@"), "/keep-_.~$&+,:;=@");
  EXPECT_EQ(EscapeHTML("<a href=\"x\">'&'</a>"),
            "&lt;a href=&#34;x&#34;&gt;&#39;&amp;&#39;&lt;/a&gt;");
}

}  // namespace
}  // namespace vistrelle::http
