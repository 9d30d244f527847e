/*
 * Gives each test its own sandbox, an open client on a database file there, and short helpers to
 * add and read rows. SetUp opens the store and then migrates it unless a derived fixture has
 * cleared migrate_. The New helpers write through the client, while Select reads the file by its
 * path, so a test can check what was really stored.
 */
#pragma once

// A store on a fresh database file in a temporary directory, with the schema in place.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "store/client.hpp"
#include "support/db_rows.hpp"
#include "support/sandbox.hpp"

namespace vistrelle::store::testing {

using vistrelle::testing::ExecRawSQL;
using vistrelle::testing::QueryRows;
using vistrelle::testing::Rows;

inline const app::Context& Ctx() {
  return app::Context::Background();
}

inline std::string DataSource(const std::filesystem::path& file) {
  return "file:" + file.generic_string() + "?cache=shared&_fk=1";
}

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed ASSERT in SetUp skips the test body, but TearDown still runs, which is why that one
    // checks for a null client.
    auto opened = Open("sqlite3", DataSource(db()));
    ASSERT_TRUE(opened) << opened.error().Message();
    client_ = std::move(*opened);
    if (migrate_) {
      auto r = client_->Migrate(Ctx());
      ASSERT_TRUE(r) << r.error().Message();
    }
  }
  void TearDown() override {
    if (client_) (void)client_->Close();
  }

  std::filesystem::path db() const { return sandbox_.path() / "database.sqlite"; }
  Rows Select(const std::string& sql) const { return QueryRows(db(), sql); }
  Client& client() { return *client_; }

  std::shared_ptr<Tag> NewTag(const std::string& tagID, const std::string& name,
                              std::optional<int64_t> parent = std::nullopt) {
    return client_->Tag.Create()
        .SetTagID(tagID)
        .SetCreatedAt(Time::FromUnix(1714532400 + counter_++, 0, 9 * 3600, "JST"))
        .SetTagType("work")
        .SetOfficialName(name)
        .SetNillableParentID(parent)
        .SaveX(Ctx());
  }
  // The hash is built from the id because both columns are unique; a fixed hash would make the
  // second illustration fail.
  std::shared_ptr<Illust> NewIllust(const std::string& illustID,
                                    const std::vector<int64_t>& tags = {}) {
    return client_->Illust.Create()
        .SetIllustID(illustID)
        .SetCreatedAt(Time::FromUnix(1714532400 + counter_++, 0, 9 * 3600, "JST"))
        .SetSha1Hash("sha1-" + illustID)
        .SetOriginalURL("https://example.com/" + illustID)
        .AddTagIDs(tags)
        .SaveX(Ctx());
  }
  std::shared_ptr<TagAlias> NewAlias(const std::string& text) {
    return client_->TagAlias.Create().SetAlias(text).SaveX(Ctx());
  }

  // Declared before the client so that it is destroyed after it, when the database is no longer in
  // use.
  vistrelle::testing::Sandbox sandbox_;
  std::unique_ptr<Client> client_;
  bool migrate_ = true;
  int counter_ = 0;
};

}  // namespace vistrelle::store::testing
