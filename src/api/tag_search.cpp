#include <fmt/format.h>

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "api/tags.hpp"
#include "utils/reply.hpp"

namespace vistrelle::api {

namespace {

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

struct TagCountRow {
  std::string tag_id;
  int64_t illusts = 0;
};
BOOST_DESCRIBE_STRUCT(TagCountRow, (), (tag_id, illusts))

// A tag as the replies read it: only the columns they show, and the parent's row key.
struct TagRow {
  int64_t id = 0;
  std::string tag_id;
  store::Time created_at;
  std::string tag_type;
  std::string official_name;
  std::optional<int64_t> tag_children;
};
BOOST_DESCRIBE_STRUCT(TagRow, (), (id, tag_id, created_at, tag_type, official_name, tag_children))

struct AliasRow {
  int64_t tag_aliases = 0;
  std::string alias;
};
BOOST_DESCRIBE_STRUCT(AliasRow, (), (tag_aliases, alias))

struct ChildRow {
  int64_t tag_children = 0;
  std::string official_name;
};
BOOST_DESCRIBE_STRUCT(ChildRow, (), (tag_children, official_name))

// The tags a query selects with what their replies show: alias texts, children's names and the
// parent. Each edge is read for all tags in one statement, as eager loading reads it (the same rows,
// in the same order for each tag), but with only the columns the reply needs, and each neighbour is
// read once: a parent that is one of the tags is not read again.
struct TagReplies {
  std::vector<TagRow> tags;
  std::vector<std::vector<std::string>> aliases;   // per tag, in load order
  std::vector<std::vector<std::string>> children;  // per tag, in load order
  std::vector<const TagRow*> parents;               // per tag, null without one
  std::vector<TagRow> otherParents;                 // parents that are not among the tags
};

// `everyTag`: the query selects every tag, so the edges are read by their owner column alone
// rather than through a list of every tag's key (three times faster over 20,000 tags); a tag made
// meanwhile, not among those read, has its rows skipped.
store::Result<TagReplies> readTagReplies(store::TagQuery query, bool everyTag,
                                         const app::Context& ctx, store::Client& client) {
  TagReplies out;
  if (auto r = query.Select("id", "tag_id", "created_at", "tag_type", "official_name",
                            "tag_children")
                   .Scan(ctx, out.tags);
      !r) {
    return std::unexpected(r.error());
  }
  if (out.tags.empty()) return out;

  std::vector<int64_t> ids;
  ids.reserve(out.tags.size());
  std::unordered_map<int64_t, size_t> position;
  position.reserve(out.tags.size());
  for (size_t i = 0; i < out.tags.size(); ++i) {
    ids.push_back(out.tags[i].id);
    position.emplace(out.tags[i].id, i);
  }

  // Parents: those among the tags are taken from them, the others read in one statement.
  std::vector<int64_t> missing;
  std::unordered_set<int64_t> asked;
  for (const TagRow& tag : out.tags) {
    if (tag.tag_children && !position.contains(*tag.tag_children) &&
        asked.insert(*tag.tag_children).second) {
      missing.push_back(*tag.tag_children);
    }
  }
  if (!missing.empty()) {
    if (auto r = client.Tag.Query()
                     .Where(store::tag::IDIn(missing))
                     .Select("id", "tag_id", "created_at", "tag_type", "official_name")
                     .Scan(ctx, out.otherParents);
        !r) {
      return std::unexpected(r.error());
    }
  }
  std::unordered_map<int64_t, const TagRow*> otherParent;
  for (const TagRow& parent : out.otherParents) otherParent.emplace(parent.id, &parent);
  out.parents.resize(out.tags.size());
  for (size_t i = 0; i < out.tags.size(); ++i) {
    const auto& parentID = out.tags[i].tag_children;
    if (!parentID) continue;
    if (auto it = position.find(*parentID); it != position.end()) {
      out.parents[i] = &out.tags[it->second];
    } else if (auto other = otherParent.find(*parentID); other != otherParent.end()) {
      out.parents[i] = other->second;
    }
  }

  std::vector<ChildRow> children;
  if (auto r = client.Tag.Query()
                   .Where(everyTag ? store::tag::ParentIDNotNil() : store::tag::ParentIDIn(ids))
                   .Select("tag_children", "official_name")
                   .Scan(ctx, children);
      !r) {
    return std::unexpected(r.error());
  }
  out.children.resize(out.tags.size());
  for (ChildRow& child : children) {
    auto owner = position.find(child.tag_children);
    if (owner != position.end()) {
      out.children[owner->second].push_back(std::move(child.official_name));
    }
  }

  std::vector<AliasRow> aliases;
  if (auto r = client.TagAlias.Query()
                   .Where(everyTag ? store::tagalias::HasTag() : store::tagalias::TagIDIn(ids))
                   .Select("tag_aliases", "alias")
                   .Scan(ctx, aliases);
      !r) {
    return std::unexpected(r.error());
  }
  out.aliases.resize(out.tags.size());
  for (AliasRow& alias : aliases) {
    auto owner = position.find(alias.tag_aliases);
    if (owner != position.end()) out.aliases[owner->second].push_back(std::move(alias.alias));
  }
  return out;
}

// A list of texts with the empty ones left out; null when nothing is left.
void writeTexts(json::Writer& w, const std::vector<std::string>* texts) {
  bool open = false;
  for (const std::string& text : texts ? *texts : std::vector<std::string>{}) {
    if (text.empty()) continue;
    if (!open) w.BeginArray();
    open = true;
    w.String(text);
  }
  if (open) {
    w.EndArray();
  } else {
    w.Null();
  }
}

// A tag as every tag reply shows it, keys in this order: its own fields, the texts of its aliases,
// the names of its children, and its parent, shown one level up without edges of its own. Empty
// texts are left out and a list with nothing left is null.
void writeTag(json::Writer& w, const TagRow& tag, const std::vector<std::string>* aliases,
              const std::vector<std::string>* children, const TagRow* parent) {
  w.BeginObject();
  w.Key("tagID");
  w.String(tag.tag_id);
  w.Key("createdAt");
  store::WriteJSON(w, tag.created_at);
  w.Key("tagType");
  w.String(tag.tag_type);
  w.Key("officialName");
  w.String(tag.official_name);
  w.Key("aliases");
  writeTexts(w, aliases);
  w.Key("children");
  writeTexts(w, children);
  w.Key("parent");
  if (parent) {
    writeTag(w, *parent, nullptr, nullptr, nullptr);
  } else {
    w.Null();
  }
  w.EndObject();
}

void writeTag(json::Writer& w, const TagReplies& replies, size_t i) {
  writeTag(w, replies.tags[i], &replies.aliases[i], &replies.children[i], replies.parents[i]);
}

// A list reply: the tags in query order, or null when there are none.
void respondTags(http::Response& w, const TagReplies& replies) {
  json::Writer out;
  if (replies.tags.empty()) {
    out.Null();
  } else {
    // About 200 bytes a tag: one growth of the buffer at most, instead of a dozen copies.
    out.Reserve(replies.tags.size() * 256);
    out.BeginArray();
    for (size_t i = 0; i < replies.tags.size(); ++i) writeTag(out, replies, i);
    out.EndArray();
  }
  utils::RespondJSONText(w, 200, out.Take());
}

}  // namespace

void TagSearchRequestHandler(http::Response& w, const http::Request& r, store::Client& client,
                             const app::Context& ctx) {
  if (!utils::ValidateRequestMethod(w, r, "GET")) return;
  const std::string text = r.Query("query");
  const auto exclude = parseExcludeQuery(r);
  if (text.empty()) return utils::RespondMessage(w, 400, "`query` cannot be empty.");

  auto query = client.Tag.Query().Where(
      store::tag::Or(store::tag::OfficialNameContains(text), aliasContains(text)));
  if (exclude) query.Where(store::tag::Not(store::tag::TagIDIn(*exclude)));
  auto tags = readTagReplies(std::move(query), false, ctx, client);
  if (!tags) return utils::RespondMessage(w, 500, "InternalError: Failed to get tags.");
  respondTags(w, *tags);
}

void TagFindRequestHandler(http::Response& w, const http::Request& r, store::Client& client,
                           const app::Context& ctx) {
  if (!utils::ValidateRequestMethod(w, r, "GET")) return;
  const std::string tagID = r.Query("tagID");
  if (tagID.empty()) return utils::RespondMessage(w, 400, "`tagID` cannot be empty.");

  // Two rows are enough to tell one tag from several.
  auto tag = readTagReplies(client.Tag.Query().Where(store::tag::TagIDEQ(tagID)).Limit(2), false,
                            ctx, client);
  if (tag && tag->tags.empty()) return utils::RespondMessage(w, 404, "NotFound: Tag not found.");
  if (!tag || tag->tags.size() > 1) {
    return utils::RespondMessage(w, 500, "InternalError: Failed to get tags.");
  }
  json::Writer out;
  writeTag(out, *tag, 0);
  utils::RespondJSONText(w, 200, out.Take());
}

void GetAllTagsRequestHandler(http::Response& w, const http::Request& r, store::Client& client,
                              const app::Context& ctx) {
  if (!utils::ValidateRequestMethod(w, r, "GET")) return;
  auto tags =
      readTagReplies(client.Tag.Query().Order(store::Desc("created_at")), true, ctx, client);
  if (!tags) {
    utils::RespondMessage(w, 500, "InternalError: Failed to get tags.");
    utils::ShowErrorDialog("データベースからのタグの取得に失敗しました。");
    return;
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
  if (auto read = query.Select("tag_id").Aggregate(store::tag::IllustCount()).Scan(ctx, rows);
      !read) {
    utils::RespondMessage(w, 500, "InternalError: Failed to get tags.");
    utils::ShowErrorDialog("データベースからのタグの取得に失敗しました。");
    return;
  }
  std::optional<std::vector<TagIllustCountResponse>> out;
  for (auto& row : rows) {
    if (!out) out.emplace();
    out->push_back({.tagID = std::move(row.tag_id), .illusts = row.illusts});
  }
  utils::RespondJSON(w, 200, out);
}

}  // namespace vistrelle::api
