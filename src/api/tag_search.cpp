#include <fmt/format.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/tags.hpp"
#include "utils/reply.hpp"

namespace vistrelle::api {

namespace {

using Tags = std::vector<std::shared_ptr<store::Tag>>;

// The identifiers to leave out: every `exclude` value, each also split at commas, since the client
// may send several identifiers in one value (identifiers never contain a comma). Absent when the
// URL has no `exclude` at all.
std::optional<std::vector<std::string>> parseExcludeQuery(const http::Request& r) {
  auto values = r.QueryAll("exclude");
  if (values.empty()) return std::nullopt;
  std::vector<std::string> ids;
  for (const std::string& value : values) {
    size_t start = 0;
    while (start <= value.size()) {
      size_t comma = value.find(',', start);
      if (comma == std::string::npos) comma = value.size();
      if (comma > start) ids.push_back(value.substr(start, comma - start));
      start = comma + 1;
    }
  }
  return ids;
}

// At least one of the tag's aliases contains `text`. Written as `tags.id IN (SELECT ...)` rather
// than a correlated EXISTS: the sub-select runs once for the whole query instead of once per tag,
// which on a large archive is the difference between milliseconds and minutes.
store::tag::Predicate aliasContains(std::string text) {
  auto contains = store::tagalias::AliasContains(std::move(text));
  return {[contains = std::move(contains)](store::sql::Selector& s) {
    store::sql::Selector aliases(std::string(store::tagalias::Table));
    contains.apply(aliases);
    store::sql::Expr where = aliases.WhereClause();
    s.Where({fmt::format("{} IN (SELECT {} FROM {} WHERE {} IS NOT NULL AND {})", s.C("id"),
                         aliases.C(store::tagalias::TagColumn),
                         store::sql::Quote(store::tagalias::Table),
                         aliases.C(store::tagalias::TagColumn), where.text),
             std::move(where.args)});
  }};
}

// The number of illustrations linked to each tag the statement reads: a count over the link
// table's tag index per row, so a whole list of tags is counted in one statement.
store::AggregateFunc illustCount() {
  return {"count", [](store::sql::Selector& s) {
            return fmt::format("(SELECT COUNT(*) FROM `illust_tags` WHERE `illust_tags`.`tag_id` = "
                               "{}) AS `count`",
                               s.C("id"));
          }};
}

struct TagCountRow {
  std::string tag_id;
  int64_t count = 0;
};
BOOST_DESCRIBE_STRUCT(TagCountRow, (), (tag_id, count))

store::Result<Tags> searchTags(const std::string& text,
                               const std::optional<std::vector<std::string>>& exclude,
                               store::Client& client, const app::Context& ctx) {
  auto query = client.Tag.Query().Where(
      store::tag::Or(store::tag::OfficialNameContains(text), aliasContains(text)));
  if (exclude) query.Where(store::tag::Not(store::tag::TagIDIn(*exclude)));
  return query.WithAliases().WithChildren().WithParent().All(ctx);
}

store::Result<std::shared_ptr<store::Tag>> findTag(const std::string& tagID, store::Client& client,
                                                   const app::Context& ctx) {
  return client.Tag.Query()
      .Where(store::tag::TagIDEQ(tagID))
      .WithAliases()
      .WithChildren()
      .WithParent()
      .Only(ctx);
}

std::shared_ptr<TagSearchResponse> formatTagInfo(const std::shared_ptr<store::Tag>& tag);

// A tag as every tag reply shows it. Empty alias texts and empty child names are left out, and a
// list with nothing left is null.
TagSearchResponse constructTagSearchResponse(
    const store::Tag& tag, const std::vector<std::shared_ptr<store::TagAlias>>& aliases,
    const std::vector<std::shared_ptr<store::Tag>>& children) {
  TagSearchResponse out;
  for (const auto& alias : aliases) {
    if (alias->Alias.empty()) continue;
    if (!out.aliases) out.aliases.emplace();
    out.aliases->push_back(alias->Alias);
  }
  for (const auto& child : children) {
    if (child->OfficialName.empty()) continue;
    if (!out.children) out.children.emplace();
    out.children->push_back(child->OfficialName);
  }
  out.parent = formatTagInfo(tag.Edges.Parent);
  out.tagID = tag.TagID;
  out.createdAt = tag.CreatedAt;
  out.tagType = tag.TagType;
  out.officialName = tag.OfficialName;
  return out;
}

std::shared_ptr<TagSearchResponse> formatTagInfo(const std::shared_ptr<store::Tag>& tag) {
  if (!tag) return nullptr;
  return std::make_shared<TagSearchResponse>(
      constructTagSearchResponse(*tag, tag->Edges.Aliases, tag->Edges.Children));
}

// A list reply: the tags in the order given, or null when there are none.
void respondTags(http::Response& w, const Tags& tags) {
  std::optional<std::vector<TagSearchResponse>> out;
  if (!tags.empty()) {
    out.emplace();
    out->reserve(tags.size());
    for (const auto& tag : tags) {
      out->push_back(constructTagSearchResponse(*tag, tag->Edges.Aliases, tag->Edges.Children));
    }
  }
  utils::RespondJSON(w, 200, out);
}

}  // namespace

void TagSearchRequestHandler(http::Response& w, const http::Request& r, store::Client& client,
                             const app::Context& ctx) {
  if (!utils::ValidateRequestMethod(w, r, "GET")) return;
  const std::string text = r.Query("query");
  const auto exclude = parseExcludeQuery(r);
  if (text.empty()) return utils::RespondMessage(w, 400, "`query` cannot be empty.");

  auto tags = searchTags(text, exclude, client, ctx);
  if (!tags) return utils::RespondMessage(w, 500, "InternalError: Failed to get tags.");
  respondTags(w, *tags);
}

void TagFindRequestHandler(http::Response& w, const http::Request& r, store::Client& client,
                           const app::Context& ctx) {
  if (!utils::ValidateRequestMethod(w, r, "GET")) return;
  const std::string tagID = r.Query("tagID");
  if (tagID.empty()) return utils::RespondMessage(w, 400, "`tagID` cannot be empty.");

  auto tag = findTag(tagID, client, ctx);
  if (!tag) {
    if (store::IsNotFound(tag.error())) {
      return utils::RespondMessage(w, 404, "NotFound: Tag not found.");
    }
    return utils::RespondMessage(w, 500, "InternalError: Failed to get tags.");
  }
  utils::RespondJSON(
      w, 200, constructTagSearchResponse(**tag, (*tag)->Edges.Aliases, (*tag)->Edges.Children));
}

void GetAllTagsRequestHandler(http::Response& w, const http::Request& r, store::Client& client,
                              const app::Context& ctx) {
  if (!utils::ValidateRequestMethod(w, r, "GET")) return;
  auto tags = client.Tag.Query()
                  .Order(store::Desc("created_at"))
                  .WithAliases()
                  .WithChildren()
                  .WithParent()
                  .All(ctx);
  if (!tags) {
    utils::RespondMessage(w, 500, "InternalError: Failed to get tags.");
    utils::ShowErrorDialog("データベースからのタグの取得に失敗しました。");
  }
  respondTags(w, *tags);
}

void TagCountsRequestHandler(http::Response& w, const http::Request& r, store::Client& client,
                             const app::Context& ctx) {
  if (!utils::ValidateRequestMethod(w, r, "GET")) return;
  auto query = client.Tag.Query();
  if (const auto tagIDs = r.QueryAll("tagID"); !tagIDs.empty()) {
    query.Where(store::tag::TagIDIn(tagIDs));
  }
  std::vector<TagCountRow> rows;
  if (auto read = query.Select("tag_id").Aggregate(illustCount()).Scan(ctx, rows); !read) {
    utils::RespondMessage(w, 500, "InternalError: Failed to get tags.");
    utils::ShowErrorDialog("データベースからのタグの取得に失敗しました。");
  }
  std::optional<std::vector<TagIllustCountResponse>> out;
  for (auto& row : rows) {
    if (!out) out.emplace();
    out->push_back({.tagID = std::move(row.tag_id), .illusts = row.count});
  }
  utils::RespondJSON(w, 200, out);
}

}  // namespace vistrelle::api
