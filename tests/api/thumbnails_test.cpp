// Thumbnails through the real server: made at registration, removed at deletion, served under
// /media/thumbs/ like the originals, and described by /api/illusts/images/.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "support/archive.hpp"
#include "support/images.hpp"
#include "support/server.hpp"

namespace vistrelle {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;

Bytes gradientPng(int width, int height) {
  // The width is widened to size_t first, so the whole product is computed in that type. Three
  // bytes are needed for each RGB pixel.
  Bytes pixels(size_t(width) * height * 3);
  // Dividing by 3 gives the pixel's number, so its three channels are equal and the picture is
  // grey. The value wraps after 250: in a picture 700 wide, the second row starts with pixel 700,
  // whose value is 198.
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i / 3 % 251);
  return testing::WritePng(width, height, PNG_FORMAT_RGB, pixels.data());
}

class Thumbnails : public ::testing::Test {
 protected:
  // Registers an image and returns its identifier, read back from the listing.
  std::string Register(int width, int height) {
    // The identifier is not taken from this reply but from the first entry of the latest page, so
    // Register relies on the newest image being listed first.
    auto reply =
        server.Post("/api/illusts/register",
                    R"({"base64":")" + testing::DataURL(gradientPng(width, height)) + "\"}");
    EXPECT_EQ(reply.status, 200) << reply.body;
    auto listing = testing::JSONBody(server.Get("/api/illusts/latest/?page=1"));
    return std::string(listing.as_array().at(0).at("illustID").as_string());
  }
  std::set<std::string> ThumbFiles() const {
    std::set<std::string> names;
    // The iterator throws if the directory does not exist. The deletion test calls this after the
    // last thumbnail is gone, so it needs the directory itself to stay.
    for (const auto& entry : fs::directory_iterator(server.Dir() / "data/thumbs")) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  testing::TestServer server;
};

TEST_F(Thumbnails, registrationMakesThemAndDeletionRemovesThem) {
  // An image 700 wide is wider than both thumbnail sizes, so both files are made. The reply still
  // gives the size of the original.
  const std::string id = Register(700, 350);
  EXPECT_EQ(ThumbFiles(), (std::set<std::string>{id + "_320.webp", id + "_640.webp"}));
  EXPECT_EQ(server.Get("/api/illusts/images/?ids=" + id).body,
            R"([{"illustID":")" + id + R"(","width":700,"height":350,"thumbs":[320,640]}])");

  auto deleted = server.Delete("/api/illusts/delete", R"({"illustID":")" + id + "\"}");
  EXPECT_EQ(deleted.status, 200);
  EXPECT_TRUE(ThumbFiles().empty());
  // Once deleted, the image is unknown to this request, and a list with nothing to report is null.
  EXPECT_EQ(server.Get("/api/illusts/images/?ids=" + id).body, "null");
}

TEST_F(Thumbnails, areServedWithTheSameHeadersAsTheOriginals) {
  const std::string id = Register(400, 300);
  const auto original = server.Get("/media/illusts/" + id + ".webp");
  const auto thumb = server.Get("/media/thumbs/" + id + "_320.webp");
  ASSERT_EQ(original.status, 200);
  ASSERT_EQ(thumb.status, 200);
  // The whole set of header names is compared, so an additional header fails as much as a missing
  // one. The three names left out belong to the single reply or connection.
  for (const auto* reply : {&original, &thumb}) {
    std::set<std::string> names;
    for (const auto& [name, value] : reply->headers) {
      if (name != "Content-Length" && name != "Date" && name != "Connection") names.insert(name);
    }
    EXPECT_EQ(names, (std::set<std::string>{"Accept-Ranges", "Cache-Control", "Content-Type",
                                            "Last-Modified", "X-Content-Type-Options"}));
    EXPECT_EQ(reply->Header("Cache-Control"), "max-age=15552000");
    EXPECT_EQ(reply->Header("Content-Type"), "image/webp");
  }
  // The proportions are kept: 400 by 300 reduced to a width of 320 gives a height of 240.
  EXPECT_EQ(testing::DecodeWebpFile(server.Dir() / "data/thumbs" / (id + "_320.webp")).height, 240);

  const std::string path = "/media/thumbs/" + id + "_320.webp";
  // Both ends of a byte range are included, so 0-11 is twelve bytes.
  auto range = testing::Fetch(server.Port(), "GET", path, {}, {{"Range", "bytes=0-11"}});
  EXPECT_EQ(range.status, 206);
  EXPECT_EQ(range.body, thumb.body.substr(0, 12));
  auto unchanged = testing::Fetch(server.Port(), "GET", path, {},
                                  {{"If-Modified-Since", thumb.Header("Last-Modified")}});
  EXPECT_EQ(unchanged.status, 304);

  // The long cache time, 180 days in seconds, must not go out with a 404, or a browser could go on
  // treating the thumbnail as missing.
  auto missing = server.Get("/media/thumbs/" + id + "_1280.webp");
  EXPECT_EQ(missing.status, 404);
  EXPECT_FALSE(missing.HasHeader("Cache-Control"));
  EXPECT_EQ(server.Get("/media/thumbs").status, 301);
  // An escaped "../" is cleaned like any other path: the answer is a redirect to the cleaned
  // path, never a file read from outside the thumbnail directory.
  auto escaped = server.Get("/media/thumbs/..%2fillusts%2f" + id + ".webp");
  EXPECT_EQ(escaped.status, 301);
  EXPECT_EQ(escaped.Header("Location"), "/media/illusts/" + id + ".webp");
  // A WebP file begins with "RIFF", so its absence shows that the redirect carries no image data.
  EXPECT_TRUE(escaped.body.find("RIFF") == std::string::npos);
}

TEST_F(Thumbnails, imageFactsSkipUnknownAndMalformedIdentifiersAndAreBounded) {
  const std::string id = Register(200, 100);  // narrower than every thumbnail
  // Of the four entries, one is unknown, one malformed and one empty after the last comma. They
  // are passed over without an error, and the known one is still answered.
  EXPECT_EQ(server.Get("/api/illusts/images/?ids=nosuchillust," + id + ",../database,").body,
            R"([{"illustID":")" + id + R"(","width":200,"height":100,"thumbs":[]}])");
  EXPECT_EQ(server.Get("/api/illusts/images/").body, "null");

  std::string many;
  // This is one identifier repeated 101 times, so repeats count towards the limit of 100.
  for (int i = 0; i < 101; ++i) many += "abcdefghijkl,";
  auto refused = server.Get("/api/illusts/images/?ids=" + many);
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, R"("TooManyIllusts: At most 100 illusts at once.")");
  EXPECT_EQ(server.Send("POST", "/api/illusts/images/").status, 405);
}

}  // namespace
}  // namespace vistrelle
