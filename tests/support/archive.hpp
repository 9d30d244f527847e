/*
 * Saves tags, illustrations and books through the store client and returns the saved objects, so a
 * test builds upwards: tags first, then illustrations carrying them, then books. Times count from
 * one fixed instant instead of the clock, so runs are repeatable. JSONBody serves the other end,
 * turning a reply into a value to inspect.
 */
#pragma once

// Archive fixtures made directly through the store (no images needed), JSON reading of replies,
// and raw SQL on the test database for the failures a test needs to provoke.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <boost/json.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "store/client.hpp"
#include "support/db_rows.hpp"
#include "support/http_client.hpp"

namespace vistrelle::testing {

// An instant in JST, `seconds` after 2024-05-01 12:00:00 +09:00.
inline store::Time ArchiveTime(int64_t seconds, int32_t nanos = 0) {
  // The base is 03:00 UTC, which the 9-hour offset shows as 12:00, so ArchiveTime(90) is 12:01:30.
  return store::Time::FromUnix(1714532400 + seconds, nanos, 9 * 3600, "JST");
}

// The parent is an int64_t key, not a tagID string; nullopt names none.
inline std::shared_ptr<store::Tag> MakeTag(store::Client& client, const std::string& tagID,
                                           const std::string& name,
                                           const std::string& type = "work",
                                           std::optional<int64_t> parent = std::nullopt) {
  return client.Tag.Create()
      .SetTagID(tagID)
      .SetCreatedAt(ArchiveTime(0))
      .SetTagType(type)
      .SetOfficialName(name)
      .SetNillableParentID(parent)
      .SaveX(app::Context::Background());
}

// Hash and URL derive from illustID, so distinct IDs give distinct values; the hash is a label,
// not a digest.
inline std::shared_ptr<store::Illust> MakeIllust(
    store::Client& client, const std::string& illustID, store::Time createdAt,
    const std::vector<std::shared_ptr<store::Tag>>& tags = {}) {
  return client.Illust.Create()
      .SetIllustID(illustID)
      .SetCreatedAt(createdAt)
      .SetSha1Hash("sha1-of-" + illustID)
      .SetOriginalURL("https://example.com/" + illustID)
      .AddTags(tags)
      .SaveX(app::Context::Background());
}

inline std::shared_ptr<store::Book> MakeBook(
    store::Client& client, const std::string& bookID, const std::string& name,
    const std::vector<std::shared_ptr<store::Illust>>& illusts = {}) {
  return client.Book.Create()
      .SetBookID(bookID)
      .SetCreatedAt(ArchiveTime(0))
      .SetBookName(name)
      .AddIllusts(illusts)
      .SaveX(app::Context::Background());
}

inline boost::json::value JSONBody(const HttpReply& reply) {
  boost::system::error_code error;
  auto value = boost::json::parse(reply.body, error);
  // The failure is not fatal: the test runs on with the null value that parse returns on error.
  if (error) ADD_FAILURE() << "not JSON: " << reply.body;
  return value;
}

}  // namespace vistrelle::testing
