#pragma once

// A fixture for the tag endpoints: the real server, registration through it, and the rows the
// database really holds.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "support/archive.hpp"
#include "support/db_rows.hpp"
#include "support/server.hpp"

namespace vistrelle::testing {

// `text` as an SQL string literal.
inline std::string SQLText(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

// A JSON array of texts, as replies list aliases and children.
inline boost::json::value Texts(std::initializer_list<std::string_view> texts) {
  boost::json::array out;
  for (auto text : texts) out.emplace_back(text);
  return out;
}

class TagApi : public ::testing::Test {
 protected:
  std::filesystem::path database() const { return server.Dir() / "data/database.sqlite"; }
  Rows Select(const std::string& sql) const { return QueryRows(database(), sql); }
  std::string Count(const std::string& table) const {
    return Select("SELECT COUNT(*) FROM " + table)[0][0];
  }

  static std::string RegisterBody(const std::string& type, const std::string& name,
                                  boost::json::value aliases = boost::json::array(),
                                  const std::string& parentTagID = "") {
    return boost::json::serialize(boost::json::object{{"tagType", type},
                                                      {"officialName", name},
                                                      {"aliases", std::move(aliases)},
                                                      {"parentTagID", parentTagID}});
  }
  HttpReply Register(const std::string& body) { return server.Post("/api/tags/register", body); }

  // Registers a tag that must be accepted and returns its identifier.
  std::string Registered(const std::string& type, const std::string& name,
                         boost::json::value aliases = boost::json::array(),
                         const std::string& parentTagID = "") {
    auto reply = Register(RegisterBody(type, name, std::move(aliases), parentTagID));
    EXPECT_EQ(reply.status, 200) << reply.body;
    return TagIDOf(name);
  }

  std::string TagIDOf(const std::string& name) const {
    auto rows = Select("SELECT tag_id FROM tags WHERE official_name = " + SQLText(name));
    if (rows.size() != 1) {
      ADD_FAILURE() << "no single tag named " << name;
      return {};
    }
    return rows[0][0];
  }

  // The tag's alias rows as (text, owner's official name or NULL), in row order.
  Rows AliasRows() const {
    return Select(
        "SELECT a.alias, COALESCE(t.official_name, 'NULL') FROM tag_alias a "
        "LEFT JOIN tags t ON t.id = a.tag_aliases ORDER BY a.id");
  }

  // The tag as "/api/tags/find/" shows it.
  boost::json::value Find(const std::string& tagID) {
    auto reply = server.Get("/api/tags/find/?tagID=" + tagID);
    EXPECT_EQ(reply.status, 200) << reply.body;
    return JSONBody(reply);
  }

  TestServer server;
};

}  // namespace vistrelle::testing
