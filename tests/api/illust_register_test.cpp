// Illustration registration through the real server: the stored file, the record, refusals.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "api/status.hpp"
#include "app/notice.hpp"
#include "support/archive.hpp"
#include "support/db_rows.hpp"
#include "support/images.hpp"
#include "support/server.hpp"
#include "utils/ids.hpp"

namespace vistrelle {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::DataURL;
using testing::MakeTag;
using testing::QueryRows;
using testing::Rows;

// Drives the registration endpoint over HTTP and compares three views of every outcome: the reply,
// the rows read straight from the SQLite file and the files in the illustration folder. A test
// builds a JSON body with registerBody, sends it with Register, then reads Illusts, LinkedTags and
// Files, which do not depend on what the server claims. Refusals are checked for what they leave
// behind as well as for their text, and the server's notices show which failures also reach the
// user. The expected replies are JSON strings, so the quotes inside the raw literals belong to the
// body.
constexpr char kRegistered[] = R"("Illust registered successfully.")";
constexpr char kAlreadyExists[] = R"("IllustAlreadyExists: Illust already exists.")";
constexpr char kConvertFailed[] =
    R"("ImageConvertFailed: Maybe the file is corrupted or it is not an image.")";

// A small opaque PNG whose pixels depend on `seed`, so different seeds are different images.
Bytes pngImage(int seed, int side = 8) {
  Bytes pixels(size_t(side) * side * 3);
  // The sum is cut to a byte: seed 0 starts 0, 7, 14 and seed 1 starts 31, 38, 45. As 31 is odd,
  // two seeds below 256 cannot give the same bytes.
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 7 + seed * 31);
  return testing::WritePng(side, side, PNG_FORMAT_RGB, pixels.data());
}

// Both arguments are pasted in as they stand, without escaping, which lets a test send a data URL
// that already holds JSON escapes. `rest` has to bring its own leading comma: "x" with
// `,"tags":[]` gives `{"base64":"x","tags":[]}`.
std::string registerBody(const std::string& dataURL, const std::string& rest = "") {
  return R"({"base64":")" + dataURL + "\"" + rest + "}";
}

class IllustRegister : public ::testing::Test {
 protected:
  fs::path database() const { return server.Dir() / "data/database.sqlite"; }
  fs::path illustDir() const { return server.Dir() / "data/illusts"; }
  testing::HttpReply Register(const std::string& body) {
    return server.Post("/api/illusts/register", body);
  }
  Rows Illusts() {
    return QueryRows(database(), "SELECT illust_id, sha1_hash, original_url FROM illusts");
  }
  // Every entry counts, whatever its extension, so a leftover temporary file would show up too. A
  // set is used because directory iteration has no defined order.
  std::set<std::string> Files() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(illustDir())) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }
  // The tag identifiers linked to the illustration, sorted.
  Rows LinkedTags(const std::string& illustID) {
    // The joins turn the public identifiers into the internal row ids that the link table holds.
    // An illustration without links gives no rows.
    return QueryRows(database(),
                     "SELECT t.tag_id FROM illust_tags l JOIN illusts i ON i.id = l.illust_id "
                     "JOIN tags t ON t.id = l.tag_id WHERE i.illust_id = '" +
                         illustID + "' ORDER BY t.tag_id");
  }

  // GoogleTest builds a new fixture for each test, so each starts with a server of its own; the
  // exact row, file and notice counts below rely on that.
  testing::TestServer server;
};

TEST_F(IllustRegister, storesTheImageAndTheRecordWithKnownTagsOnly) {
  MakeTag(server.Client(), "tagAAAAAAAAA", "Alpha");
  MakeTag(server.Client(), "tagBBBBBBBBB", "Beta");
  const std::string dataURL = DataURL(pngImage(1));
  // The tag list is out of order and holds one unknown and one repeated identifier, so four
  // entries must shrink to two links. The `&` in the address checks that it is stored as sent.
  auto reply = Register(
      registerBody(dataURL, R"(,"originalURL":"https://example.com/a?b=1&c=2","tags":)"
                            R"(["tagBBBBBBBBB","noSuchTag000","tagBBBBBBBBB","tagAAAAAAAAA"])"));
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, kRegistered);
  EXPECT_EQ(reply.Header("Content-Type"), "application/json");

  const Rows rows = Illusts();
  // ASSERT rather than EXPECT, because the next lines index row 0.
  ASSERT_EQ(rows.size(), 1u);
  const std::string id = rows[0][0];
  EXPECT_EQ(id.size(), utils::kIDLength);
  EXPECT_EQ(id.find_first_not_of(utils::kIDAlphabet), std::string::npos);
  EXPECT_EQ(rows[0][1], utils::CalcurateSHA1Hash(dataURL));  // of the whole text, header included
  EXPECT_EQ(rows[0][2], "https://example.com/a?b=1&c=2");
  EXPECT_EQ(LinkedTags(id), (Rows{{"tagAAAAAAAAA"}, {"tagBBBBBBBBB"}}));

  // Comparing the whole set also shows that neither the PNG sent nor a working copy stayed behind.
  EXPECT_EQ(Files(), std::set<std::string>{id + ".webp"});
  // Decoding as WebP shows that the PNG was converted and not just stored under a new extension.
  EXPECT_EQ(testing::DecodeWebpFile(illustDir() / (id + ".webp")).width, 8);
  auto media = server.Get("/media/illusts/" + id + ".webp");
  EXPECT_EQ(media.status, 200);
  EXPECT_EQ(Bytes(media.body.begin(), media.body.end()),
            testing::ReadBytes(illustDir() / (id + ".webp")));
  EXPECT_TRUE(server.Notices().empty());
}

TEST_F(IllustRegister, missingKeysStoreEmptyAddressAndNoTags) {
  for (const std::string& extra :
       {std::string(), std::string(R"(,"tags":[],"originalURL":null)")}) {
    SCOPED_TRACE(extra);
    // The comparison gives seed 0 for the first body and 1 for the second. With one picture for
    // both, the second would be refused as a duplicate.
    auto reply = Register(registerBody(DataURL(pngImage(extra.size() > 0)), extra));
    EXPECT_EQ(reply.status, 200) << reply.body;
  }
  const Rows rows = Illusts();
  ASSERT_EQ(rows.size(), 2u);
  for (const auto& row : rows) {
    EXPECT_EQ(row[2], "");
    EXPECT_TRUE(LinkedTags(row[0]).empty());
  }
}

TEST_F(IllustRegister, theSameDataURLTwiceIsRefusedAndAddsNothing) {
  const std::string body = registerBody(DataURL(pngImage(2)));
  EXPECT_EQ(Register(body).status, 200);
  const auto filesBefore = Files();
  auto again = Register(body);
  EXPECT_EQ(again.status, 400);
  EXPECT_EQ(again.body, kAlreadyExists);
  EXPECT_EQ(Illusts().size(), 1u);
  // Comparing names, not just the count, would also catch the first file being replaced by one
  // under a new identifier.
  EXPECT_EQ(Files(), filesBefore);
  EXPECT_TRUE(server.Notices().empty());
}

// The data URL is usually read in place from the body; one with JSON escapes is decoded into a
// copy. Either way the hash is of the text the escapes stand for, so the two spellings are one
// image.
TEST_F(IllustRegister, anEscapedDataURLIsTheSameIllustrationAsThePlainOne) {
  const std::string dataURL = DataURL(pngImage(6));
  std::string escaped = dataURL;
  // The first slash is the one in the media type, and `\/` is JSON's escaped form of `/`. Slashes
  // within the base64 text stay plain.
  escaped.replace(escaped.find('/'), 1, "\\/");
  EXPECT_EQ(Register(registerBody(escaped)).status, 200);
  const Rows rows = Illusts();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][1], utils::CalcurateSHA1Hash(dataURL));
  EXPECT_EQ(testing::DecodeWebpFile(illustDir() / (rows[0][0] + ".webp")).width, 8);

  // The escaped spelling went first, so this refusal shows that the stored hash is the one the
  // plain text gives.
  auto plain = Register(registerBody(dataURL));
  EXPECT_EQ(plain.status, 400);
  EXPECT_EQ(plain.body, kAlreadyExists);
}

TEST_F(IllustRegister, theSameBytesUnderTwoHeadersAreTwoIllustrations) {
  const Bytes png = pngImage(3);
  // The hash covers the header too, so a different media type is enough to make a new illustration
  // even though the decoded bytes are equal.
  EXPECT_EQ(Register(registerBody(DataURL(png, "data:image/png;base64"))).status, 200);
  EXPECT_EQ(Register(registerBody(DataURL(png, "data:image/x-png;base64"))).status, 200);
  EXPECT_EQ(Illusts().size(), 2u);
  EXPECT_EQ(Files().size(), 2u);
}

// Both requests may pass the duplicate check before either inserts; the unique hash column then
// stops the second, which answers like the check would have and takes its file back.
TEST_F(IllustRegister, simultaneousRegistrationsOfOneDataURLGiveOneSuccessAndOneRefusal) {
  // Large enough that encoding takes a while, so both requests are past the check at once.
  Bytes pixels(256 * 256 * 4);
  // Keeps bits 13 to 20 of the product, which scatters neighbouring samples: the first four are 0,
  // 187, 119 and 51.
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t((i * 2654435761u) >> 13);
  const std::string body =
      registerBody(DataURL(testing::WritePng(256, 256, PNG_FORMAT_RGBA, pixels.data())));
  // Round 0 races two requests for a new picture; round 1 sends both again when the record already
  // exists, so neither may succeed.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // The async policy forces a thread per request. A deferred call would not run until `get()`,
    // and the two would then go one after the other.
    auto first = std::async(std::launch::async, [&] { return Register(body); });
    auto second = std::async(std::launch::async, [&] { return Register(body); });
    // Either request may win, so the statuses are compared without regard to order.
    std::multiset<std::string> replies = {std::to_string(first.get().status),
                                          std::to_string(second.get().status)};
    if (round == 0) {
      EXPECT_EQ(replies, (std::multiset<std::string>{"200", "400"}));
    } else {
      EXPECT_EQ(replies, (std::multiset<std::string>{"400", "400"}));
    }
    EXPECT_EQ(Illusts().size(), 1u);
    EXPECT_EQ(Files().size(), 1u);
  }
  EXPECT_TRUE(server.Notices().empty());
}

TEST_F(IllustRegister, anythingButAnImageIsRefusedWithTheNoticeAndNoRow) {
  const std::string cases[] = {
      "data:text/plain;base64,aGVsbG8gd29ybGQ=",  // text, not an image
      testing::Base64(pngImage(4)),               // no comma
      "data:image/png;base64,not base64!",        // not base64
      R"(data:image\/png;base64,not base64!)",    // not base64, read through an escape
      "",                                         // "base64" missing
  };
  int notices = 0;
  for (const auto& dataURL : cases) {
    SCOPED_TRACE(dataURL);
    // The empty entry stands for a body without the key, not for an empty data URL.
    auto reply = Register(dataURL.empty() ? "{}" : registerBody(dataURL));
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.body, kConvertFailed);
    auto shown = server.Notices();
    // Notices pile up over the loop, so the count must grow by exactly one per case; the check
    // also guards `back()` below.
    ASSERT_EQ(shown.size(), size_t(++notices));
    EXPECT_TRUE(shown.back().starts_with("イラストの保存に失敗しました。\n")) << shown.back();
  }
  EXPECT_TRUE(Illusts().empty());
  EXPECT_TRUE(Files().empty());
}

TEST_F(IllustRegister, refusesBadBodiesAndMethodsBeforeDoingAnything) {
  // The first two bodies are not JSON at all; the last two are valid JSON with a value of the
  // wrong type.
  for (const std::string body : {"not json", "", R"({"base64": 12})", R"({"tags":"tagA"})"}) {
    SCOPED_TRACE(body);
    auto reply = Register(body);
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, R"("Invalid request payload")");
  }
  const std::string body = registerBody(DataURL(pngImage(5)));
  // The body is valid here, so the method alone causes the refusal. Method names are
  // case-sensitive, hence "post" is refused as well.
  for (const std::string method : {"GET", "PUT", "PATCH", "post"}) {
    SCOPED_TRACE(method);
    auto reply = server.Send(method, "/api/illusts/register", body);
    EXPECT_EQ(reply.status, 405);
    EXPECT_EQ(reply.body, R"("MethodNotAllowed: Only POST method is allowed.")");
  }
  EXPECT_TRUE(Illusts().empty());
  EXPECT_TRUE(Files().empty());
  EXPECT_TRUE(server.Notices().empty());
}

TEST_F(IllustRegister, aRecordThatCannotBeCreatedTakesItsFileAlong) {
  // The trigger stops inserts but not reads, so the duplicate check still passes and the failure
  // comes when the record is created.
  testing::ExecRawSQL(database(),
                      "CREATE TRIGGER refuse BEFORE INSERT ON illusts "
                      "BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
  auto reply = Register(registerBody(DataURL(pngImage(6))));
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.body, R"("InternalError: Failed to register illust.")");
  auto shown = server.Notices();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_TRUE(shown[0].starts_with("イラストの登録に失敗しました。\n")) << shown[0];
  EXPECT_TRUE(Files().empty());
}

// A failing lookup is answered instead of dropping the connection without a word.
TEST_F(IllustRegister, aStoreFailureWhileLookingUpAnswers500) {
  // The request names a tag, so the lookup needs the table that is now gone. The reply is the same
  // as for a failed insert, but no notice is shown.
  testing::ExecRawSQL(database(), "ALTER TABLE tags RENAME TO tags_elsewhere");
  auto reply = Register(registerBody(DataURL(pngImage(7)), R"(,"tags":["tagAAAAAAAAA"])"));
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.body, R"("InternalError: Failed to register illust.")");
  EXPECT_TRUE(server.Notices().empty());
  EXPECT_TRUE(Files().empty());
}

// Registrations whose error notice is still open fill every encode thread; the gallery, the tags
// and the status are answered meanwhile, and a further registration waits for a free thread.
TEST_F(IllustRegister, readsAreAnsweredWhileRegistrationsFillThePool) {
  const size_t workers = api::RegistrationWorkers();
  std::mutex mutex;
  std::condition_variable shown;
  size_t open = 0;
  std::promise<void> dismiss;
  // Shared, because every blocked callback waits on the same promise and a plain future allows a
  // single waiter.
  auto dismissed = dismiss.get_future().share();
  app::SetNotice([&](const std::string&, const std::string&) {
    {
      // The lock ends before the wait below. Held any longer, it would keep the other callbacks
      // out and `open` would stop at 1.
      std::lock_guard lock(mutex);
      ++open;
      shown.notify_all();
    }
    dismissed.wait();
  });

  std::vector<std::future<testing::HttpReply>> broken;
  for (size_t i = 0; i < workers; ++i) {
    // Register blocks until its reply arrives, so each call needs a thread of its own. The bodies
    // may be identical because a failed conversion leaves no record to collide with.
    broken.push_back(std::async(std::launch::async, [&] {
      return Register(registerBody("data:image/png;base64,bm90IGFuIGltYWdl"));
    }));
  }
  {
    // The bound only keeps a broken pool from hanging the suite.
    std::unique_lock lock(mutex);
    if (!shown.wait_for(lock, std::chrono::seconds(60), [&] { return open == workers; })) {
      // Must come before FAIL, which returns from the test: the futures in `broken` block in their
      // destructors until their requests end, and those wait for this promise.
      dismiss.set_value();
      FAIL() << open << " of " << workers << " notices shown";
    }
  }
  auto waiting =
      std::async(std::launch::async, [&] { return Register(registerBody(DataURL(pngImage(5)))); });

  EXPECT_EQ(server.Get("/api/illusts/latest/?page=1").body, "null");
  EXPECT_EQ(server.Get("/api/illusts/count").body, "0");
  EXPECT_EQ(server.Get("/api/tags/all/").status, 200);
  EXPECT_EQ(server.Get("/api/status/").body, R"({"cores":)" + std::to_string(workers) + "}");
  // The waiting request carries a valid picture, so a row here would mean that it had found a
  // thread.
  EXPECT_TRUE(Illusts().empty()) << "a registration ran while every encode thread was taken";

  // Releases the callbacks; the broken requests can then answer and free the threads the waiting
  // one needs.
  dismiss.set_value();
  for (auto& reply : broken) EXPECT_EQ(reply.get().body, kConvertFailed);
  EXPECT_EQ(waiting.get().body, kRegistered);
  EXPECT_EQ(Illusts().size(), 1u);
}

TEST_F(IllustRegister, theStatusNamesTheEncodeThreadsAndTakesOnlyGet) {
  auto status = server.Get("/api/status/");
  EXPECT_EQ(status.status, 200);
  EXPECT_EQ(status.Header("Content-Type"), "application/json");
  EXPECT_EQ(status.body, R"({"cores":)" + std::to_string(api::RegistrationWorkers()) + "}");
  // With no thread at all, a registration would wait forever.
  EXPECT_GE(api::RegistrationWorkers(), 1u);
  EXPECT_EQ(server.Post("/api/status/", "").status, 405);
}

}  // namespace
}  // namespace vistrelle
