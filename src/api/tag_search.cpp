#include <fmt/format.h>
#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/tag_search.hpp"
#include "store/time_column.hpp"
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

// Texts that tags own (alias texts, children's names), each kept as the JSON string a reply
// shows, in the order read. Grouped by owner with a counting sort, which keeps that order within
// each owner. Empty texts are left out of replies, so they are not kept.
class OwnedTexts {
 public:
  void Add(size_t owner, std::string_view text) {
    if (text.empty()) return;
    const size_t begin = json_.size();
    json::AppendString(json_, text);
    texts_.push_back({owner, begin, json_.size()});
  }

  // Groups the texts by their owner, `owners` of them.
  void Group(size_t owners) {
    first_.assign(owners + 1, 0);
    for (const Text& t : texts_) ++first_[t.owner + 1];
    for (size_t i = 1; i <= owners; ++i) first_[i] += first_[i - 1];
    grouped_.resize(texts_.size());
    std::vector<size_t> next(first_.begin(), first_.end() - 1);
    for (const Text& t : texts_) grouped_[next[t.owner]++] = t;
  }

  // The bytes Write appends for `owner`.
  size_t Bytes(size_t owner) const {
    const size_t n = first_[owner + 1] - first_[owner];
    if (n == 0) return 4;
    size_t bytes = n + 1;  // brackets and commas
    for (size_t i = first_[owner]; i < first_[owner + 1]; ++i) {
      bytes += grouped_[i].end - grouped_[i].begin;
    }
    return bytes;
  }

  // The owner's texts as a JSON list, null when it has none.
  void Write(std::string& out, size_t owner) const {
    if (first_[owner] == first_[owner + 1]) {
      out += "null";
      return;
    }
    out += '[';
    for (size_t i = first_[owner]; i < first_[owner + 1]; ++i) {
      if (i != first_[owner]) out += ',';
      out.append(json_, grouped_[i].begin, grouped_[i].end - grouped_[i].begin);
    }
    out += ']';
  }

 private:
  struct Text {
    size_t owner, begin, end;
  };
  std::string json_;
  std::vector<Text> texts_;    // in the order read
  std::vector<Text> grouped_;  // by owner
  std::vector<size_t> first_;  // per owner, its first text in `grouped_`; one more at the end
};

// The tags a query selects with what their replies show, written as JSON pieces straight from
// the rows: each tag's own fields (written once, though a parent is shown again under each of its
// children), its aliases' texts, its children's names and its parent.
struct TagReplies {
  struct Tag {
    size_t begin = 0, end = 0;     // its fields in `fields`
    std::optional<size_t> parent;  // in `tags`
  };
  std::string fields;     // `"tagID":...,"officialName":...` of each tag, one after another
  std::vector<Tag> tags;  // the selected tags in query order, then parents not among them
  size_t selected = 0;
  OwnedTexts aliases, children;  // by position in `tags`
};

// The columns of a tag reply's own fields, in this order.
constexpr std::array<std::string_view, 5> kTagColumns = {"id", "tag_id", "created_at", "tag_type",
                                                         "official_name"};

// Appends a tag's own fields, keys in reply order, from a row of kTagColumns.
store::Result<void> appendTagFields(std::string& out, const store::Row& row) {
  out += R"("tagID":)";
  json::AppendString(out, row.Text(1));
  out += R"(,"createdAt":")";
  auto createdAt = store::ReadTimeColumn(row, 2, kTagColumns[2]);
  if (!createdAt) return std::unexpected(createdAt.error());
  store::AppendRFC3339(out, *createdAt);
  out += R"(","tagType":)";
  json::AppendString(out, row.Text(3));
  out += R"(,"officialName":)";
  json::AppendString(out, row.Text(4));
  return {};
}

// `everyTag`: the query selects every tag, so the edges are read by their owner column alone
// rather than through a list of every tag's key (three times faster over 20,000 tags); a tag made
// meanwhile, not among those read, has its rows skipped. Each edge is read for all tags in one
// statement, as eager loading reads it (the same rows, in the same order for each tag), but with
// only the columns the reply needs; a parent that is one of the tags is not read again.
store::Result<TagReplies> readTagReplies(store::TagQuery query, bool everyTag,
                                         const app::Context& ctx, store::Client& client) {
  TagReplies out;
  boost::unordered_flat_map<int64_t, size_t> position;
  std::vector<int64_t> ids;
  std::vector<std::optional<int64_t>> parentIDs;
  auto addTag = [&](const store::Row& row) -> store::Result<void> {
    TagReplies::Tag& tag = out.tags.emplace_back();
    tag.begin = out.fields.size();
    if (auto r = appendTagFields(out.fields, row); !r) return r;
    tag.end = out.fields.size();
    position.emplace(row.Int(0), out.tags.size() - 1);
    return {};
  };
  if (auto r = query
                   .Select(std::string(kTagColumns[0]), kTagColumns[1], kTagColumns[2],
                           kTagColumns[3], kTagColumns[4], "tag_children")
                   .Each(ctx,
                         [&](const store::Row& row) -> store::Result<void> {
                           ids.push_back(row.Int(0));
                           parentIDs.push_back(row.Type(5) == store::ColumnType::Null
                                                   ? std::nullopt
                                                   : std::optional(row.Int(5)));
                           return addTag(row);
                         });
      !r) {
    return std::unexpected(r.error());
  }
  out.selected = out.tags.size();
  if (out.selected == 0) return out;

  // Parents: those among the tags are taken from them, the others read in one statement.
  std::vector<int64_t> missing;
  boost::unordered_flat_set<int64_t> asked;
  for (const auto& parentID : parentIDs) {
    if (parentID && !position.contains(*parentID) && asked.insert(*parentID).second) {
      missing.push_back(*parentID);
    }
  }
  if (!missing.empty()) {
    if (auto r = client.Tag.Query()
                     .Where(store::tag::IDIn(missing))
                     .Select(std::string(kTagColumns[0]), kTagColumns[1], kTagColumns[2],
                             kTagColumns[3], kTagColumns[4])
                     .Each(ctx, addTag);
        !r) {
      return std::unexpected(r.error());
    }
  }
  for (size_t i = 0; i < out.selected; ++i) {
    if (!parentIDs[i]) continue;
    if (auto it = position.find(*parentIDs[i]); it != position.end()) {
      out.tags[i].parent = it->second;
    }
  }

  // The texts of the rows whose owner (column 0) is one of the selected tags.
  auto ownedBy = [&](OwnedTexts& texts) {
    return [&, owned = &texts](const store::Row& row) -> store::Result<void> {
      auto owner = position.find(row.Int(0));
      if (owner != position.end() && owner->second < out.selected) {
        owned->Add(owner->second, row.Text(1));
      }
      return {};
    };
  };
  if (auto r = client.Tag.Query()
                   .Where(everyTag ? store::tag::ParentIDNotNil() : store::tag::ParentIDIn(ids))
                   .Select("tag_children", "official_name")
                   .Each(ctx, ownedBy(out.children));
      !r) {
    return std::unexpected(r.error());
  }
  if (auto r = client.TagAlias.Query()
                   .Where(everyTag ? store::tagalias::HasTag() : store::tagalias::TagIDIn(ids))
                   .Select("tag_aliases", "alias")
                   .Each(ctx, ownedBy(out.aliases));
      !r) {
    return std::unexpected(r.error());
  }
  out.children.Group(out.selected);
  out.aliases.Group(out.selected);
  return out;
}

constexpr std::string_view kNoEdges = R"(,"aliases":null,"children":null,"parent":null})";

// The bytes writeTag appends for tag `i`.
size_t tagBytes(const TagReplies& replies, size_t i) {
  const TagReplies::Tag& tag = replies.tags[i];
  size_t bytes = 2 + tag.end - tag.begin +
                 std::string_view(R"(,"aliases":,"children":,"parent":)").size() +
                 replies.aliases.Bytes(i) + replies.children.Bytes(i);
  if (tag.parent) {
    const TagReplies::Tag& parent = replies.tags[*tag.parent];
    return bytes + 1 + parent.end - parent.begin + kNoEdges.size();
  }
  return bytes + 4;
}

// A tag as every tag reply shows it, keys in this order: its own fields, the texts of its aliases,
// the names of its children, and its parent, shown one level up without edges of its own. Empty
// texts are left out and a list with nothing left is null.
void writeTag(std::string& out, const TagReplies& replies, size_t i) {
  const TagReplies::Tag& tag = replies.tags[i];
  out += '{';
  out.append(replies.fields, tag.begin, tag.end - tag.begin);
  out += R"(,"aliases":)";
  replies.aliases.Write(out, i);
  out += R"(,"children":)";
  replies.children.Write(out, i);
  out += R"(,"parent":)";
  if (tag.parent) {
    const TagReplies::Tag& parent = replies.tags[*tag.parent];
    out += '{';
    out.append(replies.fields, parent.begin, parent.end - parent.begin);
    out += kNoEdges;
  } else {
    out += "null";
  }
  out += '}';
}

// A list reply: the tags in query order, or null when there are none.
void respondTags(http::Response& w, const TagReplies& replies) {
  std::string out;
  if (replies.selected == 0) {
    out = "null";
  } else {
    // Its exact size first: a reply of megabytes is then never copied as it grows.
    size_t bytes = 1 + replies.selected;  // brackets and commas
    for (size_t i = 0; i < replies.selected; ++i) bytes += tagBytes(replies, i);
    out.reserve(bytes);
    out += '[';
    for (size_t i = 0; i < replies.selected; ++i) {
      if (i != 0) out += ',';
      writeTag(out, replies, i);
    }
    out += ']';
  }
  utils::RespondJSONText(w, 200, std::move(out));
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
  if (tag && tag->selected == 0) return utils::RespondMessage(w, 404, "NotFound: Tag not found.");
  if (!tag || tag->selected > 1) {
    return utils::RespondMessage(w, 500, "InternalError: Failed to get tags.");
  }
  std::string out;
  out.reserve(tagBytes(*tag, 0));
  writeTag(out, *tag, 0);
  utils::RespondJSONText(w, 200, std::move(out));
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
