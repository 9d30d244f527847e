// The local-access guard: the peer test, the Host test against DNS rebinding, the cross-site
// write test, and the headers it puts on every reply.

#include "http/guard.hpp"

#include <gtest/gtest.h>

#include <string>

#include "http/abandon.hpp"
#include "support/make_request.hpp"

namespace vistrelle::http {
namespace {

using testing::MakeRequest;

// Differs from 400 and 403, the refusals used in the tables, so `expected` alone tells whether the
// handler should have run.
constexpr unsigned kPassed = 200;  // what the handler behind the guard answers

// The tables fill these fields by position, so a new or moved field means touching the rows as
// well. The name becomes the last part of the test's name, so it must be unique within its suite
// and hold just letters, digits and underscores, as GoogleTest requires.
struct GuardCase {
  std::string name;
  bool allowExternalAccess;
  std::string method;
  std::string peer;
  Headers headers;
  unsigned expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// GuardCase. Without it a failing case would be shown as a dump of raw bytes.
void PrintTo(const GuardCase& c, std::ostream* os) {
  *os << c.name;
}

class GuardTest : public ::testing::TestWithParam<GuardCase> {};

// Wraps a recording handler in the guard and calls it directly, without a socket, so that peer and
// headers can be set freely, LAN addresses included.
TEST_P(GuardTest, passesOrRefusesWithEmptyBody) {
  const GuardCase& c = GetParam();
  bool reached = false;
  Handler guard = Proxy(c.allowExternalAccess, [&](Response& res, const Request&) {
    reached = true;
    res.status = kPassed;
    res.body = "served";
  });
  Response res;
  Request req = MakeRequest(c.method, "/api/tags/all/", c.headers, c.peer);
  guard(res, req);
  EXPECT_EQ(res.status, c.expected);
  // Checked apart from the status: a guard that answers 403 but still runs the handler would let a
  // refused write take effect. For lanPeer `expected` is 403, so `reached` must still be false.
  EXPECT_EQ(reached, c.expected == kPassed);
  if (c.expected != kPassed) {
    EXPECT_EQ(res.body, "");
  }
  // Outside the condition, so refusals need the header as much as served replies.
  EXPECT_EQ(res.Header("X-Content-Type-Options"), "nosniff");
}

const Headers kLocalHost = {{"Host", "localhost:9090"}};
const Headers kLanHost = {{"Host", "192.168.1.5:9090"}};

// Takes `more` by value and inserts into that copy, Host first. An empty host still gives a Host
// header with an empty value, which separates emptyHost (403) from noHost (400), whose header list
// is empty.
Headers withHost(std::string host, Headers more = {}) {
  more.insert(more.begin(), {"Host", std::move(host)});
  return more;
}

INSTANTIATE_TEST_SUITE_P(
    Peer, GuardTest,
    ::testing::Values(
        GuardCase{"loopbackV4", false, "GET", "127.0.0.1:5000", kLocalHost, kPassed},
        GuardCase{"loopbackV6", false, "GET", "[::1]:5000", withHost("[::1]:9090"), kPassed},
        // A plain prefix test on the address text.
        GuardCase{"prefix127_0_0_15", false, "GET", "127.0.0.15:5000", kLocalHost, kPassed},
        GuardCase{"otherLoopback127_0_0_2", false, "GET", "127.0.0.2:5000", kLocalHost, 403},
        GuardCase{"lanPeer", false, "GET", "192.168.1.20:5000", kLanHost, 403},
        GuardCase{"lanPeerV6", false, "GET", "[fe80::1]:5000", kLanHost, 403},
        GuardCase{"lanPeerWhenAllowed", true, "GET", "192.168.1.20:5000", kLanHost, kPassed},
        GuardCase{"lanPeerWhenAllowedAnyHost", true, "GET", "192.168.1.20:5000",
                  withHost("nas.example"), kPassed}),
    [](const auto& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(
    Host, GuardTest,
    ::testing::Values(
        GuardCase{"localhostNoPort", false, "GET", "127.0.0.1:5000", withHost("localhost"),
                  kPassed},
        GuardCase{"localhostUpperCase", false, "GET", "127.0.0.1:5000", withHost("LocalHost:9090"),
                  kPassed},
        GuardCase{"ipv4Loopback", false, "GET", "127.0.0.1:5000", withHost("127.0.0.1:9090"),
                  kPassed},
        GuardCase{"ipv4LoopbackRange", false, "GET", "127.0.0.1:5000", withHost("127.9.8.7"),
                  kPassed},
        GuardCase{"ipv6Loopback", false, "GET", "[::1]:5000", withHost("[::1]"), kPassed},
        // DNS rebinding: the attacker's name now points at 127.0.0.1.
        GuardCase{"rebindingName", false, "GET", "127.0.0.1:5000", withHost("evil.example:9090"),
                  403},
        GuardCase{"localhostSubdomainTrick", false, "GET", "127.0.0.1:5000",
                  withHost("localhost.evil.example"), 403},
        GuardCase{"loopbackIpSubdomainTrick", false, "GET", "127.0.0.1:5000",
                  withHost("127.0.0.1.evil.example"), 403},
        GuardCase{"octetTooLarge", false, "GET", "127.0.0.1:5000", withHost("127.0.0.256"), 403},
        GuardCase{"threeOctets", false, "GET", "127.0.0.1:5000", withHost("127.0.1"), 403},
        GuardCase{"emptyPort", false, "GET", "127.0.0.1:5000", withHost("localhost:"), 403},
        GuardCase{"portNotNumber", false, "GET", "127.0.0.1:5000", withHost("localhost:x"), 403},
        GuardCase{"ipv6NotLoopback", false, "GET", "[::1]:5000", withHost("[::2]:9090"), 403},
        GuardCase{"emptyHost", false, "GET", "127.0.0.1:5000", withHost(""), 403},
        GuardCase{"noHost", false, "GET", "127.0.0.1:5000", {}, 400},
        GuardCase{"twoHosts",
                  false,
                  "GET",
                  "127.0.0.1:5000",
                  {{"Host", "localhost:9090"}, {"host", "localhost:9090"}},
                  400}),
    [](const auto& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(
    CrossSite, GuardTest,
    ::testing::Values(
        GuardCase{"ownOrigin", false, "POST", "127.0.0.1:5000",
                  withHost("localhost:9090", {{"Origin", "http://localhost:9090"}}), kPassed},
        GuardCase{"ownOriginV6", false, "PATCH", "[::1]:5000",
                  withHost("[::1]:9090", {{"Origin", "http://[::1]:9090"}}), kPassed},
        GuardCase{"ownOriginIPv4", false, "DELETE", "127.0.0.1:5000",
                  withHost("127.0.0.1:9090", {{"Origin", "http://127.0.0.1:9090"}}), kPassed},
        GuardCase{"scriptWithoutBrowserHeaders", false, "POST", "127.0.0.1:5000", kLocalHost,
                  kPassed},
        GuardCase{"otherSite", false, "POST", "127.0.0.1:5000",
                  withHost("localhost:9090", {{"Origin", "https://evil.example"}}), 403},
        GuardCase{"otherSitePatch", false, "PATCH", "127.0.0.1:5000",
                  withHost("localhost:9090", {{"Origin", "https://evil.example"}}), 403},
        GuardCase{"otherSiteDelete", false, "DELETE", "127.0.0.1:5000",
                  withHost("localhost:9090", {{"Origin", "https://evil.example"}}), 403},
        GuardCase{"nullOrigin", false, "POST", "127.0.0.1:5000",
                  withHost("localhost:9090", {{"Origin", "null"}}), 403},
        GuardCase{"otherLocalName", false, "POST", "127.0.0.1:5000",
                  withHost("localhost:9090", {{"Origin", "http://127.0.0.1:9090"}}), 403},
        GuardCase{"otherPort", false, "POST", "127.0.0.1:5000",
                  withHost("localhost:9090", {{"Origin", "http://localhost:3000"}}), 403},
        GuardCase{"secFetchCrossSite", false, "POST", "127.0.0.1:5000",
                  withHost("localhost:9090", {{"Sec-Fetch-Site", "cross-site"}}), 403},
        GuardCase{"secFetchSameSite", false, "DELETE", "127.0.0.1:5000",
                  withHost("localhost:9090", {{"Sec-Fetch-Site", "same-site"}}), 403},
        GuardCase{"secFetchSameOrigin", false, "PATCH", "127.0.0.1:5000",
                  withHost("localhost:9090", {{"Sec-Fetch-Site", "same-origin"}}), kPassed},
        GuardCase{"secFetchNone", false, "POST", "127.0.0.1:5000",
                  withHost("localhost:9090", {{"Sec-Fetch-Site", "none"}}), kPassed},
        GuardCase{"ownOriginButCrossSiteFetch", false, "POST", "127.0.0.1:5000",
                  withHost("localhost:9090",
                           {{"Origin", "http://localhost:9090"}, {"Sec-Fetch-Site", "cross-site"}}),
                  403},
        // Reading is left to the browser's same-origin policy.
        GuardCase{"otherSiteGet", false, "GET", "127.0.0.1:5000",
                  withHost("localhost:9090", {{"Origin", "https://evil.example"}}), kPassed},
        // The write rule holds with external access allowed too.
        GuardCase{"otherSiteWhenAllowed", true, "POST", "192.168.1.20:5000",
                  withHost("192.168.1.5:9090", {{"Origin", "https://evil.example"}}), 403},
        GuardCase{"lanOwnOriginWhenAllowed", true, "POST", "192.168.1.20:5000",
                  withHost("192.168.1.5:9090", {{"Origin", "http://192.168.1.5:9090"}}), kPassed}),
    [](const auto& info) { return info.param.name; });

TEST(GuardHeadersTest, noCORSGrantLeavesAndNoSniffSurvivesTheHandler) {
  Handler guard = Proxy(false, [](Response& res, const Request&) {
    // Wipes whatever the guard set before the call, so nosniff can be there at the end only if the
    // guard sets it once the handler has returned.
    res.headers.clear();
    res.AddHeader("Access-Control-Allow-Origin", "*");
    // Header names ignore case in HTTP, so the lower-case spelling has to be stripped as well.
    res.AddHeader("access-control-allow-credentials", "true");
    res.AddHeader("Content-Type", "application/json");
    res.status = 200;
  });
  Response res;
  Request req = MakeRequest("GET", "/", kLocalHost);
  guard(res, req);
  EXPECT_EQ(res.Header("Access-Control-Allow-Origin"), "");
  EXPECT_EQ(res.Header("Access-Control-Allow-Credentials"), "");
  // Stripping must be selective: the handler's Content-Type stays.
  EXPECT_EQ(res.Header("Content-Type"), "application/json");
  EXPECT_EQ(res.Header("X-Content-Type-Options"), "nosniff");
}

// The guard must let the exception through, since the server acts on it, and still leave the
// header on the response, because the server sends what was written before the throw.
TEST(GuardHeadersTest, abandonedRequestKeepsNoSniff) {
  Handler guard = Proxy(false, [](Response& res, const Request&) {
    res.status = 500;
    throw RequestAbandoned("gave up");
  });
  Response res;
  Request req = MakeRequest("GET", "/", kLocalHost);
  EXPECT_THROW(guard(res, req), RequestAbandoned);
  EXPECT_EQ(res.Header("X-Content-Type-Options"), "nosniff");
}

}  // namespace
}  // namespace vistrelle::http
