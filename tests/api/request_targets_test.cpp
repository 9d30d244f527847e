// Request targets as browsers and proxies really send them, through the whole program.

#include <gtest/gtest.h>

#include <string>

#include "support/http_client.hpp"
#include "support/tag_api.hpp"

namespace vistrelle {
namespace {

class RequestTargets : public testing::TagApi {};

// Browsers leave "|", "{", a lone "%" and non-ASCII text unescaped in a typed query. Each such
// request gets the reply of its correctly escaped twin: the odd bytes are taken as typed.
TEST_F(RequestTargets, oddQueriesAreAnsweredAsTheirEscapedTwins) {
  struct Case {
    std::string typed;
    std::string escaped;
  };
  for (const std::string name : {"50%", "%zz", "a|b", "^{[", "あい", "a b"}) {
    Registered("other", name);
  }
  for (const Case& c : {
           Case{"/api/tags/search/?query=50%", "/api/tags/search/?query=50%25"},
           Case{"/api/tags/search/?query=%", "/api/tags/search/?query=%25"},
           Case{"/api/tags/search/?query=%zz", "/api/tags/search/?query=%25zz"},
           Case{"/api/tags/search/?query=%4", "/api/tags/search/?query=%254"},
           Case{"/api/tags/search/?query=a|b", "/api/tags/search/?query=a%7Cb"},
           Case{"/api/tags/search/?query=^{[", "/api/tags/search/?query=%5E%7B%5B"},
           Case{"/api/tags/search/?query=あい", "/api/tags/search/?query=%E3%81%82%E3%81%84"},
           Case{"/api/tags/search/?query=a+b&exclude=%|",
                "/api/tags/search/?query=a%20b&exclude=%25%7C"},
           Case{"/api/illusts/latest/?page=%", "/api/illusts/latest/?page=%25"},
           Case{"/api/illusts/search/?tagID=|", "/api/illusts/search/?tagID=%7C"},
           Case{"/api/illusts/count?bookID=%zz", "/api/illusts/count?bookID=%25zz"},
           Case{"/api/books/find/?bookID={", "/api/books/find/?bookID=%7B"},
           Case{"/api/tags/find/?tagID=%", "/api/tags/find/?tagID=%25"},
       }) {
    auto typed = server.Get(c.typed);
    auto escaped = server.Get(c.escaped);
    ASSERT_NE(escaped.status, 0) << c.escaped;
    EXPECT_EQ(typed.status, escaped.status) << c.typed;
    EXPECT_EQ(typed.body, escaped.body) << c.typed;
  }
  // The searches above really matched: the twins are not both empty replies.
  EXPECT_NE(server.Get("/api/tags/search/?query=a|b").body.find("\"a|b\""), std::string::npos);
  EXPECT_NE(server.Get("/api/tags/search/?query=%zz").body.find("\"%zz\""), std::string::npos);
}

}  // namespace
}  // namespace vistrelle
