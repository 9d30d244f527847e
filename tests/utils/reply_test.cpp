/*
 * Checks the HTTP reply helpers by handing each a fresh response and reading back status, body and
 * headers. The validators must return false with an error reply already written, or true with the
 * response untouched. The error dialog is watched through a process-wide notice callback and must
 * end in an exception.
 */
#include "utils/reply.hpp"

#include <gtest/gtest.h>

#include "app/notice.hpp"
#include "http/abandon.hpp"

namespace vistrelle::utils {
namespace {

struct Payload {
  std::string bookName;
  std::vector<std::string> added;
};
// Boost.Describe sees only the members listed here, so a new field has to be added to this list
// too.
BOOST_DESCRIBE_STRUCT(Payload, (), (bookName, added))

http::Request request(std::string method, std::string body = {}) {
  http::Request r;
  r.method = std::move(method);
  r.body = std::move(body);
  return r;
}

TEST(ValidateRequestMethodTest, onlyTheExactMethodPasses) {
  // Lowercase "get" is refused too, so the comparison is case-sensitive.
  for (const char* method : {"HEAD", "OPTIONS", "get", "POST"}) {
    http::Response w;
    EXPECT_FALSE(ValidateRequestMethod(w, request(method), "GET")) << method;
    EXPECT_EQ(w.status, 405u);
    EXPECT_EQ(w.body, "\"MethodNotAllowed: Only GET method is allowed.\"");
    // 45 characters of text plus two quotes, so no trailing newline.
    EXPECT_EQ(w.body.size(), 47u);
    EXPECT_EQ(w.Header("Content-Type"), "application/json");
    EXPECT_EQ(w.Header("Allow"), "");
  }
  http::Response w;
  EXPECT_TRUE(ValidateRequestMethod(w, request("PATCH"), "PATCH"));
  EXPECT_FALSE(w.Written());
}

TEST(DecodeJSONBodyTest, badBodiesAnswer400InvalidRequestPayload) {
  for (const char* body : {"", "{", R"({"bookName":1})", R"({"added":"x"})", "[]"}) {
    http::Response w;
    Payload p;
    EXPECT_FALSE(DecodeJSONBody(w, request("POST", body), p)) << body;
    EXPECT_EQ(w.status, 400u);
    EXPECT_EQ(w.body, "\"Invalid request payload\"");
  }
}

TEST(DecodeJSONBodyTest, goodBodiesFillTheRecordAndWriteNothing) {
  http::Response w;
  Payload p;
  // "BookName" still fills bookName, and the unknown key z is ignored.
  EXPECT_TRUE(DecodeJSONBody(w, request("POST", R"({"BookName":"b","added":["x"],"z":1})"), p));
  EXPECT_FALSE(w.Written());
  EXPECT_EQ(p.bookName, "b");
  EXPECT_EQ(p.added, std::vector<std::string>{"x"});
}

TEST(RespondJSONTest, setsTheContentTypeReplacingAnEarlierOne) {
  http::Response w;
  w.SetHeader("Content-Type", "text/plain");
  RespondJSON(w, 200, std::string("Tom & Jerry"));
  EXPECT_EQ(w.status, 200u);
  EXPECT_EQ(w.body, R"("Tom \u0026 Jerry")");
  EXPECT_EQ(w.Header("Content-Type"), "application/json");
  EXPECT_EQ(w.headers.size(), 1u);
}

TEST(ShowErrorDialogTest, showsMessageWithCallerThenAbandons) {
  std::string shown, caption;
  app::SetNotice([&](const std::string& c, const std::string& text) {
    caption = c;
    shown = text;
  });
  try {
    ShowErrorDialog("タグの登録に失敗しました。");
    FAIL() << "must not return";
  } catch (const http::RequestAbandoned& e) {
    EXPECT_STREQ(e.what(), "タグの登録に失敗しました。");
  }
  // The callback refers to this test's local strings, so it must be removed before they go out of
  // scope.
  app::SetNotice(nullptr);
  EXPECT_EQ(caption, "Error");
  // Searching backwards from position 0 can match only at the start, making this a prefix test.
  EXPECT_EQ(shown.rfind("タグの登録に失敗しました。\n(詳細ログ: Error occurred at function ", 0),
            0u)
      << shown;
  EXPECT_NE(shown.find("showsMessageWithCallerThenAbandons"), std::string::npos) << shown;
}

}  // namespace
}  // namespace vistrelle::utils
