// Query strings decoded as browsers encode them, typed addresses included.

#include "http/message.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace vistrelle::http {
namespace {

using Params = std::vector<std::pair<std::string, std::string>>;

TEST(ParseQuery, decodesLikeFormsAndKeepsWhatIsNotAnEscape) {
  struct Case {
    std::string raw;
    Params params;
  };
  for (const Case& c : {
           Case{"", {}},
           Case{"a=1&b=%E3%81%82", {{"a", "1"}, {"b", "あ"}}},
           Case{"q=a+b%2Bc%20d", {{"q", "a b+c d"}}},
           // A "%" that starts no escape stays as typed.
           Case{"q=%&r=%zz&s=%4&t=%%41", {{"q", "%"}, {"r", "%zz"}, {"s", "%4"}, {"t", "%A"}}},
           Case{"q=|^{[\xff\xfe", {{"q", "|^{[\xff\xfe"}}},
           Case{"flag&=v&&k%3D=x=y", {{"flag", ""}, {"", "v"}, {"k=", "x=y"}}},
           Case{"a=1&a=2", {{"a", "1"}, {"a", "2"}}},
       }) {
    EXPECT_EQ(ParseQuery(c.raw), c.params) << c.raw;
  }
}

}  // namespace
}  // namespace vistrelle::http
