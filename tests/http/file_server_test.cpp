// Serving files: the image directory on disk and the embedded client tree.

#include "http/file_server.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/make_request.hpp"
#include "support/sandbox.hpp"

namespace vistrelle::http {
namespace {

namespace fs = std::filesystem;
using testing::MakeRequest;
using testing::Sandbox;

// The modification time SetUp gives a.webp and b.webp. kModifiedText is the same instant in the
// form HTTP headers use, so the two must change together.
constexpr std::chrono::sys_seconds kModified{std::chrono::seconds(1700000000)};
constexpr const char* kModifiedText = "Tue, 14 Nov 2023 22:13:20 GMT";
// 180 days in seconds (180 * 86400 = 15552000). Expected on images, listings, single-range replies
// and 304, but not on 404 or 416.
constexpr const char* kCacheControl = "max-age=15552000";
// No two bytes are alike, so a slice taken at the wrong offset cannot look right: position 5 holds
// '5' and position 18 holds 'i'. The total of 20 in the expected Content-Range headers is this
// length.
constexpr std::string_view kDigits = "0123456789abcdefghij";  // 20 bytes

// Binary mode keeps Windows from translating line ends, which would make the bytes differ from
// those on disk.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The bytes a reply's file body would send.
std::string bodyOf(const FileBody& body) {
  // Sized for the full promised length first. ReadAt may return fewer bytes than asked, so the
  // loop continues from where it stopped, always relative to body.offset. An error or an early end
  // breaks out, and the resize below then leaves a shorter string, so a truncated file shows up as
  // a mismatch and not as trailing NUL bytes.
  std::string out(body.length, '\0');
  uint64_t done = 0;
  while (done < body.length) {
    int64_t n = body.file->ReadAt(out.data() + done, body.length - done, body.offset + done);
    if (n <= 0) break;
    done += static_cast<uint64_t>(n);
  }
  out.resize(done);
  return out;
}

// last_write_time takes a time of the file clock, whose epoch may differ from the system clock's,
// hence the conversion.
void setModified(const fs::path& path, std::chrono::sys_seconds when) {
  fs::last_write_time(path, std::chrono::file_clock::from_sys(when));
}

#ifdef _WIN32
// Windows file names hold neither "<", ">" nor ":", and a symbolic link needs a privilege there.
constexpr bool kPosixNames = false;
constexpr const char* kOddName = "illusts/&x.webp";
constexpr const char* kOddLink = "<a href=\"&amp;x.webp\">&amp;x.webp</a>";
#else
constexpr bool kPosixNames = true;
// The link escapes the name twice over: "<" and ">" are percent-encoded in the href, while "&" may
// stand in a URL and is only escaped for HTML. The visible text needs HTML escaping alone.
constexpr const char* kOddName = "illusts/<x>&.webp";
constexpr const char* kOddLink = "<a href=\"%3Cx%3E&amp;.webp\">&lt;x&gt;&amp;.webp</a>";
#endif

// data/illusts with a real image, a file of known bytes, a name that needs escaping, a
// subdirectory, and a symbolic link pointing at a secret outside the directory.
class IllustsTest : public ::testing::Test {
 protected:
  // Lays out the directory before each test. secret.txt sits one level above illusts, exactly
  // where "../secret.txt" would lead, so the tests for ways out of the directory aim at a file
  // that really exists. A fatal failure here, such as missing test data, keeps the test body from
  // running.
  void SetUp() override {
    dir_ = sandbox_.path() / "illusts";
    fs::create_directories(dir_ / "sub");
    image_ = readFile(fs::path(VISTRELLE_TESTDATA_DIR) / "webp/lossless4.webp");
    ASSERT_FALSE(image_.empty());
    // The dates are set after writing, since writing would replace them with the current time. The
    // tests on Last-Modified and on conditional requests depend on them.
    setModified(sandbox_.Write("illusts/a.webp", image_), kModified);
    setModified(sandbox_.Write("illusts/b.webp", kDigits), kModified);
    sandbox_.Write(kOddName, "x");
    sandbox_.Write("illusts/sub/x.webp", "inner");
    sandbox_.Write("secret.txt", "secret");
    if (kPosixNames) fs::create_symlink(sandbox_.path() / "secret.txt", dir_ / "link.webp");
    serve_ = ServeMedia("/media/illusts/", dir_);
  }

  // Runs one request through the handler directly, with no socket involved. The reply is returned
  // as the handler left it, so a file body is still unread and can be examined through res.file or
  // bodyOf.
  Response get(std::string target, Headers headers = {}, std::string method = "GET") {
    Response res;
    Request req = MakeRequest(std::move(method), std::move(target), std::move(headers));
    serve_(res, req);
    return res;
  }

  Sandbox sandbox_;
  fs::path dir_;
  std::string image_;
  Handler serve_;
};

TEST_F(IllustsTest, imageIsSentFromDiskWithTypeDateAndCaching) {
  Response res = get("/media/illusts/a.webp");
  EXPECT_EQ(res.status, 200u);
  EXPECT_EQ(res.Header("Content-Type"), "image/webp");
  EXPECT_EQ(res.Header("Cache-Control"), kCacheControl);
  EXPECT_EQ(res.Header("Last-Modified"), kModifiedText);
  EXPECT_EQ(res.Header("Accept-Ranges"), "bytes");
  ASSERT_TRUE(res.file.has_value());
  // A whole file is described by an offset of 0 and its full length; the bytes are not loaded into
  // body, which stays empty.
  EXPECT_EQ(res.file->offset, 0u);
  EXPECT_EQ(res.file->length, image_.size());
  EXPECT_EQ(res.body, "");

  // The body is the file the headers describe, even when it is deleted before it is sent.
  fs::remove(dir_ / "a.webp");
  EXPECT_EQ(bodyOf(*res.file), image_);
}

TEST_F(IllustsTest, unknownExtensionIsTypedByContent) {
  sandbox_.Write("illusts/plain", "just text\n");
  // The explicit length of 3 is needed: the first byte is NUL, so building the string from the
  // literal alone would give an empty one. Neither name has an extension, which leaves only the
  // bytes to decide the type.
  sandbox_.Write("illusts/blob", std::string("\x00\x01\x02", 3));
  EXPECT_EQ(get("/media/illusts/plain").Header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(get("/media/illusts/blob").Header("Content-Type"), "application/octet-stream");
}

class IllustsNotFoundTest : public IllustsTest,
                            public ::testing::WithParamInterface<std::string> {};

// Beyond the status, the reply must carry no caching headers. With the max-age of an image, a
// client could go on answering 404 from its cache for 180 days after a file of that name appeared.
// The one fixed body also gives no hint why a name was refused.
TEST_P(IllustsNotFoundTest, answers404WithoutCaching) {
  Response res = get(GetParam());
  EXPECT_EQ(res.status, 404u);
  EXPECT_EQ(res.body, "404 page not found\n");
  EXPECT_EQ(res.Header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(res.Header("Cache-Control"), "");
  EXPECT_EQ(res.Header("Last-Modified"), "");
  EXPECT_FALSE(res.file.has_value());
}

// Several rows name things that do exist, so a 404 shows a refusal and not merely a failed lookup:
// "b%2ewebp" decodes to b.webp, "sub/x.webp" is a real file and link.webp is a real link where
// links can be made. "/media/%69llusts/b.webp" decodes to a valid path, but its raw form lacks the
// prefix.
INSTANTIATE_TEST_SUITE_P(
    Names, IllustsNotFoundTest,
    ::testing::Values("/media/illusts/missing.webp",
                      // Ways out of the directory, plain and escaped.
                      "/media/illusts/../secret.txt", "/media/illusts/..%2fsecret.txt",
                      "/media/illusts/%2e%2e%2fsecret.txt", "/media/illusts/%2E%2E%2Fsecret.txt",
                      "/media/illusts/%2e%2e", "/media/illusts/..%5csecret.txt",
                      "/media/illusts/link.webp",
                      // Escaped dots, slashes and NUL are refused even where harmless.
                      "/media/illusts/b%2ewebp", "/media/illusts/sub%2Fx.webp",
                      "/media/illusts/b.webp%00", "/media/illusts/b.webp%00.png",
                      // Only plain files directly in the directory.
                      "/media/illusts/sub/x.webp", "/media/illusts/sub", "/media/illusts/b.webp/",
                      // The escaped path must carry the prefix too.
                      "/media/%69llusts/b.webp", "/media/illusts%2Fb.webp", "/other/b.webp"));

// Entries are expected in byte order, with directories mixed in among files and marked by a
// trailing slash. "<" and "&" come before the letters, so the odd name is first, and "a.webp"
// precedes "a:b.webp" because '.' is 0x2E and ':' is 0x3A. The symbolic link is listed although
// asking for it gives 404.
TEST_F(IllustsTest, listingLinksEveryEntrySortedAndEscaped) {
  if (kPosixNames) sandbox_.Write("illusts/a:b.webp", "colon");
  Response res = get("/media/illusts/");
  EXPECT_EQ(res.status, 200u);
  EXPECT_EQ(res.Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(res.Header("Cache-Control"), kCacheControl);
  std::vector<std::string> links = {
      kOddLink,
      "<a href=\"a.webp\">a.webp</a>",
      "<a href=\"./a:b.webp\">a:b.webp</a>",  // never read as a URL scheme
      "<a href=\"b.webp\">b.webp</a>",
      "<a href=\"link.webp\">link.webp</a>",
      "<a href=\"sub/\">sub/</a>",
  };
  // These two files are not created where kPosixNames is false, so their links cannot be expected
  // there.
  if (!kPosixNames)
    std::erase_if(links, [](const std::string& l) {
      return l.find("a:b") != l.npos || l.find("link.webp") != l.npos;
    });
  size_t previous = 0;
  for (const std::string& link : links) {
    size_t at = res.body.find(link);
    ASSERT_NE(at, std::string::npos) << link << "\n" << res.body;
    // Each link has to start after the one before it, which checks the order as well as the
    // presence. Whole anchors are searched for, so "a.webp" cannot be found inside a longer name.
    EXPECT_GT(at, previous) << link;
    previous = at;
  }
  // Neither the link's target nor the file outside the directory may show up by name.
  EXPECT_EQ(res.body.find("secret"), std::string::npos);
}

// A registration writes its file under a temporary name with a leading dot; that name, and any
// other starting with a dot, is neither listed nor served, however the request asks for it.
TEST_F(IllustsTest, dotNamesAreNeitherListedNorServed) {
  sandbox_.Write("illusts/.c.webp.k3J9aB", kDigits);
  sandbox_.Write("illusts/.hidden.webp", kDigits);
  fs::create_directories(dir_ / ".cache");
  // Declared as std::string and not auto: the elements are character pointers, and adding one to
  // the "/media/illusts/" literal below would not compile.
  for (const std::string name : {".c.webp.k3J9aB", ".hidden.webp"}) {
    for (const std::string method : {"GET", "HEAD"}) {
      // The Range variant makes sure that asking for part of a file does not get around the rule
      // on names.
      for (const Headers& headers : {Headers{}, Headers{{"Range", "bytes=0-3"}}}) {
        Response res = get("/media/illusts/" + name, headers, method);
        EXPECT_EQ(res.status, 404u) << method << ' ' << name;
        EXPECT_FALSE(res.file.has_value()) << name;
      }
    }
  }
  const std::string listing = get("/media/illusts/").body;
  // A known link is looked for first, so the check that follows cannot pass just because the
  // listing is empty.
  EXPECT_NE(listing.find("<a href=\"b.webp\">"), std::string::npos) << listing;
  // The text of a link comes right after ">", so ">." would be the start of any listed dot name,
  // the .cache directory included.
  EXPECT_EQ(listing.find(">."), std::string::npos) << listing;
}

// The handler was made while the directory existed, so its absence has to be noticed when a
// request arrives.
TEST_F(IllustsTest, missingDirectoryIs404) {
  fs::remove_all(dir_);
  EXPECT_EQ(get("/media/illusts/").status, 404u);
  EXPECT_EQ(get("/media/illusts/a.webp").status, 404u);
}

// One Range header sent for the 20 bytes of b.webp and the reply it should get. An empty
// contentRange means that the header must be missing or empty. Rows with status 416 leave offset
// and length at 0, since they are not compared.
struct RangeCase {
  std::string range;
  unsigned status;
  std::string contentRange;
  uint64_t offset = 0;
  uint64_t length = 0;
};

class IllustsRangeTest : public IllustsTest, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(IllustsRangeTest, servesTheRequestedBytes) {
  const RangeCase& c = GetParam();
  Response res = get("/media/illusts/b.webp", {{"Range", c.range}});
  EXPECT_EQ(res.status, c.status);
  EXPECT_EQ(res.Header("Content-Range"), c.contentRange);
  // A refused range has no bytes to describe, and the refusal must not be cached as if it were the
  // image.
  if (c.status == 416) {
    EXPECT_FALSE(res.file.has_value());
    EXPECT_EQ(res.Header("Cache-Control"), "");
    return;
  }
  EXPECT_EQ(res.Header("Content-Type"), "image/webp");
  EXPECT_EQ(res.Header("Cache-Control"), kCacheControl);
  ASSERT_TRUE(res.file.has_value());
  EXPECT_EQ(res.file->offset, c.offset);
  EXPECT_EQ(res.file->length, c.length);
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, IllustsRangeTest,
    ::testing::Values(RangeCase{"bytes=0-4", 206, "bytes 0-4/20", 0, 5},
                      RangeCase{"bytes=-3", 206, "bytes 17-19/20", 17, 3},
                      RangeCase{"bytes=15-", 206, "bytes 15-19/20", 15, 5},
                      RangeCase{"bytes=10-100", 206, "bytes 10-19/20", 10, 10},
                      RangeCase{"bytes=-100", 206, "bytes 0-19/20", 0, 20},
                      RangeCase{"bytes= 3-3 ,", 206, "bytes 3-3/20", 3, 1},
                      RangeCase{"bytes=20-", 416, "bytes */20"},
                      RangeCase{"bytes=-0", 416, "bytes */20"}, RangeCase{"bytes=5-2", 416, ""},
                      RangeCase{"bytes=abc", 416, ""}, RangeCase{"bytes=", 416, ""},
                      // An unknown unit is ignored, as are ranges adding up to more than the
                      // file (a cheap way to make a small file into a huge reply).
                      RangeCase{"items=0-4", 200, "", 0, 20},
                      RangeCase{"bytes=0-19,0-19", 200, "", 0, 20}));

// Three ranges of two bytes add up to 6, below the file's 20, so they are honoured. "-2" becomes
// 18-19, the bytes "ij". The parts keep the order of the request.
TEST_F(IllustsTest, multipleRangesComeAsMultipartByteranges) {
  Response res = get("/media/illusts/b.webp", {{"Range", "bytes=0-1, 5-6,-2"}});
  EXPECT_EQ(res.status, 206u);
  std::string type(res.Header("Content-Type"));
  const std::string kPrefix = "multipart/byteranges; boundary=";
  ASSERT_TRUE(type.starts_with(kPrefix)) << type;
  // The boundary is read from the reply because the test cannot know it beforehand; the expected
  // body is then built around it and compared exactly, including line ends and the closing "--".
  std::string boundary = type.substr(kPrefix.size());
  EXPECT_FALSE(boundary.empty());
  std::string expected = "--" + boundary +
                         "\r\nContent-Range: bytes 0-1/20\r\nContent-Type: image/webp\r\n\r\n01"
                         "\r\n--" +
                         boundary +
                         "\r\nContent-Range: bytes 5-6/20\r\nContent-Type: image/webp\r\n\r\n56"
                         "\r\n--" +
                         boundary +
                         "\r\nContent-Range: bytes 18-19/20\r\nContent-Type: image/webp\r\n\r\nij"
                         "\r\n--" +
                         boundary + "--\r\n";
  EXPECT_EQ(res.body, expected);
  // The parts are assembled in memory, unlike a single range, which is sent from the open file.
  EXPECT_FALSE(res.file.has_value());
}

struct ConditionalCase {
  // Also becomes part of the test's name, so it must be unique and made of characters valid in an
  // identifier.
  std::string name;
  std::string method;
  Headers headers;
  unsigned status;
};

// GoogleTest finds this by argument type, which requires it to be in the namespace of
// ConditionalCase. Without it a failure would print the raw bytes of the struct.
void PrintTo(const ConditionalCase& c, std::ostream* os) {
  *os << c.name;
}

class IllustsConditionalTest : public IllustsTest,
                               public ::testing::WithParamInterface<ConditionalCase> {};

// Sends the headers of one case for b.webp, last modified at kModified. The status is checked for
// each case, the other headers just for 304.
TEST_P(IllustsConditionalTest, honoursPreconditions) {
  const ConditionalCase& c = GetParam();
  Response res = get("/media/illusts/b.webp", c.headers, c.method);
  EXPECT_EQ(res.status, c.status);
  // A 304 sends no content and so no Content-Type, but it repeats the date and the caching time
  // for the copy the client already holds.
  if (c.status == 304) {
    EXPECT_FALSE(res.file.has_value());
    EXPECT_EQ(res.body, "");
    EXPECT_EQ(res.Header("Content-Type"), "");
    EXPECT_EQ(res.Header("Last-Modified"), kModifiedText);
    EXPECT_EQ(res.Header("Cache-Control"), kCacheControl);
  }
}

// Dates compare by whole seconds, and an equal date counts as unchanged: 22:13:20 gives 304, while
// 22:13:19 is one second too early and gives 200. A date that cannot be read is ignored. In
// noneMatchTag the date alone would give 304, but the tag header takes over and matches nothing,
// so the file is sent. If-Match with a tag fails with 412 for the same lack of a tag, while "*" is
// satisfied by the file existing.
INSTANTIATE_TEST_SUITE_P(
    Conditions, IllustsConditionalTest,
    ::testing::Values(
        ConditionalCase{"sameDate", "GET", {{"If-Modified-Since", kModifiedText}}, 304},
        ConditionalCase{"sameDateHead", "HEAD", {{"If-Modified-Since", kModifiedText}}, 304},
        ConditionalCase{
            "laterDate", "GET", {{"If-Modified-Since", "Wed, 15 Nov 2023 00:00:00 GMT"}}, 304},
        ConditionalCase{
            "earlierDate", "GET", {{"If-Modified-Since", "Tue, 14 Nov 2023 22:13:19 GMT"}}, 200},
        ConditionalCase{
            "rfc850Date", "GET", {{"If-Modified-Since", "Tuesday, 14-Nov-23 22:13:20 GMT"}}, 304},
        ConditionalCase{
            "asctimeDate", "GET", {{"If-Modified-Since", "Tue Nov 14 22:13:20 2023"}}, 304},
        ConditionalCase{"unreadableDate", "GET", {{"If-Modified-Since", "yesterday"}}, 200},
        ConditionalCase{"notForPost", "POST", {{"If-Modified-Since", kModifiedText}}, 200},
        // If-None-Match takes precedence; these files carry no entity tag to match.
        ConditionalCase{"noneMatchTag",
                        "GET",
                        {{"If-None-Match", "\"abc\""}, {"If-Modified-Since", kModifiedText}},
                        200},
        ConditionalCase{"noneMatchAny", "GET", {{"If-None-Match", "*"}}, 304},
        ConditionalCase{"unmodifiedSinceEarlier",
                        "GET",
                        {{"If-Unmodified-Since", "Mon, 13 Nov 2023 00:00:00 GMT"}},
                        412},
        ConditionalCase{
            "unmodifiedSinceSame", "GET", {{"If-Unmodified-Since", kModifiedText}}, 200},
        ConditionalCase{"matchTag", "GET", {{"If-Match", "\"abc\""}}, 412},
        ConditionalCase{"matchAny", "GET", {{"If-Match", "*"}}, 200},
        // If-Range: the range only while the file is unchanged.
        ConditionalCase{
            "ifRangeSame", "GET", {{"Range", "bytes=0-1"}, {"If-Range", kModifiedText}}, 206},
        ConditionalCase{"ifRangeChanged",
                        "GET",
                        {{"Range", "bytes=0-1"}, {"If-Range", "Mon, 13 Nov 2023 00:00:00 GMT"}},
                        200}),
    [](const auto& info) { return info.param.name; });

// Formatting produces only the first of the three forms; parsing accepts all of them.
TEST(HTTPDateTest, formatsAndParsesTheThreeForms) {
  EXPECT_EQ(FormatHTTPDate(kModified), kModifiedText);
  std::chrono::sys_seconds rfcExample{std::chrono::seconds(784111777)};
  // The same instant each time. The second form has a two-digit year, with 94 read as 1994, and
  // the third pads a one-digit day with a second space.
  for (const char* text : {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT",
                           "Sun Nov  6 08:49:37 1994"}) {
    EXPECT_EQ(ParseHTTPDate(text), rfcExample) << text;
  }
  // Each text breaks one thing: nothing at all, no "GMT", a day February does not have, hour 25,
  // an unknown month, and text after a complete date. The result is empty and not a nearby date,
  // so a bad header cannot be taken for a real condition.
  for (const char* text : {"", "Sun, 06 Nov 1994 08:49:37", "Sun, 31 Feb 1994 08:49:37 GMT",
                           "Sun, 06 Nov 1994 25:49:37 GMT", "Sun, 06 Foo 1994 08:49:37 GMT",
                           "Sun, 06 Nov 1994 08:49:37 GMT trailing"}) {
    EXPECT_FALSE(ParseHTTPDate(text).has_value()) << text;
  }
}

// --- the embedded client ----------------------------------------------------------------------

const std::vector<EmbeddedFile> kClientFiles = {
    {"index.html", "<!doctype html><title>client</title>"},
    {"favicon.png", "\x89PNG\r\n\x1a\nicon"},
    {"robots.txt", "User-agent: *\n"},
    {"_app/env.js", "export const env={}"},
    {"_app/version.json", "{\"version\":\"1\"}"},
    {"_app/immutable/entry/start.Bx1.js", "start()"},
    {"_app/immutable/assets/app.Cz2.css", "body{}"},
    {"_app/immutable/assets/font.Dq3.woff2", "wOF2"},
    {"_app/immutable/assets/logo.svg", "<svg/>"},
};

// One request to the embedded client and its expected reply. Rows for 404 leave the last two
// fields empty, as the test compares the fixed error text itself.
struct EmbeddedCase {
  std::string method;
  std::string target;
  unsigned status;
  std::string contentType;  // for 200; the Location for 301
  std::string body;         // for 200
};

void PrintTo(const EmbeddedCase& c, std::ostream* os) {
  *os << c.method << ' ' << c.target;
}

class EmbeddedTest : public ::testing::TestWithParam<EmbeddedCase> {};

// Builds a handler over kClientFiles for each case and sends it one request. Replies come from
// memory, so the content is compared in body and not through a file body.
TEST_P(EmbeddedTest, servesTheClientTree) {
  const EmbeddedCase& c = GetParam();
  Handler serve = ServeEmbedded(kClientFiles);
  Response res;
  Request req = MakeRequest(c.method, c.target);
  serve(res, req);
  EXPECT_EQ(res.status, c.status);
  // Required on every answer, redirects and 404 included. The two checks below it show how this
  // tree differs from the image directory, which sends both headers.
  EXPECT_EQ(res.Header("X-Frame-Options"), "DENY");
  EXPECT_EQ(res.Header("Cache-Control"), "");
  EXPECT_EQ(res.Header("Last-Modified"), "");
  if (c.status == 200) {
    EXPECT_EQ(res.Header("Content-Type"), c.contentType);
    EXPECT_EQ(res.body, c.body);
  } else if (c.status == 301) {
    EXPECT_EQ(res.Header("Location"), c.contentType);
  } else {
    EXPECT_EQ(res.body, "404 page not found\n");
  }
}

constexpr const char* kHTML = "text/html; charset=utf-8";
// Must stay equal to the index.html entry of kClientFiles, which the client's page addresses also
// answer with.
constexpr const char* kIndex = "<!doctype html><title>client</title>";

// Redirects are relative to the requested address: "/_app/immutable" leads to "immutable/", which
// a browser resolves against "/_app/", and the query is kept. "/favicon.png/" needs "../" because
// its trailing slash makes it look like a directory. The handler fills the body for HEAD as for
// GET. The client's pages match exactly and only for GET and HEAD, so "/books/" and a POST to
// "/books" give 404.
INSTANTIATE_TEST_SUITE_P(
    Tree, EmbeddedTest,
    ::testing::Values(
        EmbeddedCase{"GET", "/", 200, kHTML, kIndex}, EmbeddedCase{"HEAD", "/", 200, kHTML, kIndex},
        EmbeddedCase{"POST", "/", 200, kHTML, kIndex},  // the file handlers ignore the method
        EmbeddedCase{"GET", "/?x=1", 200, kHTML, kIndex},
        EmbeddedCase{"GET", "/index.html", 301, "./", ""},
        EmbeddedCase{"GET", "/favicon.png", 200, "image/png", "\x89PNG\r\n\x1a\nicon"},
        EmbeddedCase{"GET", "/robots.txt", 200, "text/plain; charset=utf-8", "User-agent: *\n"},
        EmbeddedCase{"GET", "/_app/env.js", 200, "text/javascript; charset=utf-8",
                     "export const env={}"},
        EmbeddedCase{"GET", "/_app/version.json", 200, "application/json", "{\"version\":\"1\"}"},
        EmbeddedCase{"GET", "/_app/immutable/assets/app.Cz2.css", 200, "text/css; charset=utf-8",
                     "body{}"},
        EmbeddedCase{"GET", "/_app/immutable/assets/font.Dq3.woff2", 200, "font/woff2", "wOF2"},
        EmbeddedCase{"GET", "/_app/immutable/assets/logo.svg", 200, "image/svg+xml", "<svg/>"},
        // Directories: the slash is added, then the entries are listed.
        EmbeddedCase{"GET", "/_app", 301, "_app/", ""},
        EmbeddedCase{"GET", "/_app/immutable?v=2", 301, "immutable/?v=2", ""},
        EmbeddedCase{"GET", "/_app/", 200, kHTML,
                     "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n"
                     "<pre>\n<a href=\"env.js\">env.js</a>\n<a href=\"immutable/\">immutable/</a>\n"
                     "<a href=\"version.json\">version.json</a>\n</pre>\n"},
        EmbeddedCase{"GET", "/favicon.png/", 301, "../favicon.png", ""},
        // The client's own pages, so that a reload works; nothing else falls back.
        EmbeddedCase{"GET", "/books", 200, kHTML, kIndex},
        EmbeddedCase{"HEAD", "/books", 200, kHTML, kIndex},
        EmbeddedCase{"GET", "/manage/tags", 200, kHTML, kIndex},
        EmbeddedCase{"GET", "/manage/backups", 200, kHTML, kIndex},
        EmbeddedCase{"POST", "/books", 404, "", ""}, EmbeddedCase{"GET", "/books/", 404, "", ""},
        EmbeddedCase{"GET", "/manage", 404, "", ""},
        EmbeddedCase{"GET", "/manage/tags/x", 404, "", ""},
        EmbeddedCase{"GET", "/api/books/create/", 404, "", ""},
        EmbeddedCase{"GET", "/_app/missing.js", 404, "", ""}));

// Bytes 0 to 8 inclusive are the nine characters "<!doctype". The total of 36 is the length of
// index.html, so changing that entry of kClientFiles changes the expected Content-Range too.
TEST(EmbeddedRangeTest, rangesWorkOnEmbeddedFilesToo) {
  Handler serve = ServeEmbedded(kClientFiles);
  Response res;
  Request req = MakeRequest("GET", "/", {{"Range", "bytes=0-8"}});
  serve(res, req);
  EXPECT_EQ(res.status, 206u);
  EXPECT_EQ(res.body, "<!doctype");
  EXPECT_EQ(res.Header("Content-Range"), "bytes 0-8/36");
}

}  // namespace
}  // namespace vistrelle::http
