#include "api/illust_bulk.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <functional>
#include <string_view>
#include <unordered_set>

#include <fmt/format.h>

#include "api/illust_search.hpp"
#include "api/illust_update.hpp"
#include "app/fault_point.hpp"
#include "store/driver.hpp"
#include "utils/gallery_filter.hpp"
#include "utils/ids.hpp"
#include "utils/reply.hpp"

namespace vistrelle::api {

namespace {

constexpr std::string_view kFailed = "InternalError: Failed to change illusts.";
constexpr std::string_view kFailedNotice = "イラストの一括変更に失敗しました。";
constexpr std::string_view kUndoUnavailable =
    "UndoUnavailable: This action can no longer be undone.";

// How long an action stays undoable. The client offers it for a minute; the record is kept
// far longer, so an undo pressed at the last moment never finds it gone.
constexpr int64_t kUndoSeconds = 60 * 60;

// Identifiers bound to one statement: well inside SQLite's limit on parameters, and as fast per row
// as any larger statement.
constexpr size_t kKeysPerStatement = 500;

enum class Action { AddTags, RemoveTags, AddToBook, RemoveFromBook, Delete };

std::optional<Action> parseAction(std::string_view name) {
  if (name == "addTags") return Action::AddTags;
  if (name == "removeTags") return Action::RemoveTags;
  if (name == "addToBook") return Action::AddToBook;
  if (name == "removeFromBook") return Action::RemoveFromBook;
  if (name == "delete") return Action::Delete;
  return std::nullopt;
}

// A link table between illustrations and their targets, tags or books.
struct LinkTable {
  std::string_view table;
  std::string_view targetColumn;
  std::string_view targetTable;
};
constexpr LinkTable kTagLinks{"illust_tags", "tag_id", "tags"};
constexpr LinkTable kBookLinks{"book_illusts", "book_id", "books"};

std::optional<LinkTable> linkTableNamed(std::string_view name) {
  for (const LinkTable& t : {kTagLinks, kBookLinks}) {
    if (t.table == name) return t;
  }
  return std::nullopt;
}

// The links one action added or removed: for each target's row key, its illustrations' row keys.
using ChangedLinks = std::vector<std::pair<int64_t, std::vector<int64_t>>>;

// How a change is stored for undo: "<target>:<illust>,<illust>;<target>:...".
std::string encodeLinks(const ChangedLinks& links) {
  std::string out;
  for (const auto& [target, illusts] : links) {
    if (illusts.empty()) continue;
    if (!out.empty()) out += ';';
    out += fmt::format("{}:{}", target, fmt::join(illusts, ","));
  }
  return out;
}

// The stored form read back; nothing for text that is not in that form.
std::optional<ChangedLinks> decodeLinks(std::string_view text) {
  ChangedLinks links;
  auto number = [](std::string_view digits) -> std::optional<int64_t> {
    int64_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    return value;
  };
  while (!text.empty()) {
    std::string_view group = text.substr(0, text.find(';'));
    text.remove_prefix(std::min(text.size(), group.size() + 1));
    const size_t colon = group.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto target = number(group.substr(0, colon));
    if (!target) return std::nullopt;
    links.emplace_back(*target, std::vector<int64_t>{});
    std::string_view rest = group.substr(colon + 1);
    while (!rest.empty()) {
      std::string_view item = rest.substr(0, rest.find(','));
      rest.remove_prefix(std::min(rest.size(), item.size() + 1));
      auto illust = number(item);
      if (!illust) return std::nullopt;
      links.back().second.push_back(*illust);
    }
  }
  return links;
}

// `count` placeholders, "?, ?, ?".
std::string placeholders(size_t count, std::string_view each = "?") {
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    if (i) out += ", ";
    out += each;
  }
  return out;
}

// What a statement does to the links of one target.
enum class LinkChange {
  Add,      // links each illustration; gives the ones newly linked
  Remove,   // unlinks each; gives the ones that were linked
  Restore,  // links again what an action removed, where the illustration and the target still exist
};

// The statement making `change`: the target bound as ?1, the illustrations' row keys as a JSON
// array in ?2, read in their order by json_each, so that any number of them is one statement.
std::string linkStatement(const LinkTable& t, LinkChange change) {
  switch (change) {
    case LinkChange::Add:
      return fmt::format(
          "INSERT OR IGNORE INTO `{}` (`illust_id`, `{}`) SELECT `value`, ?1 FROM json_each(?2) "
          "RETURNING `illust_id`",
          t.table, t.targetColumn);
    case LinkChange::Remove:
      return fmt::format(
          "DELETE FROM `{}` WHERE `{}` = ?1 AND `illust_id` IN (SELECT `value` FROM "
          "json_each(?2)) RETURNING `illust_id`",
          t.table, t.targetColumn);
    case LinkChange::Restore:
      return fmt::format(
          "INSERT OR IGNORE INTO `{0}` (`illust_id`, `{1}`) SELECT `id`, ?1 FROM `illusts` WHERE "
          "`id` IN (SELECT `value` FROM json_each(?2)) AND EXISTS (SELECT 1 FROM `{2}` WHERE "
          "`id` = ?1) RETURNING `illust_id`",
          t.table, t.targetColumn, t.targetTable);
  }
  return {};
}

// Makes `change` to the links between `target` and `illusts`; the illustrations whose link it
// changed.
store::Result<std::vector<int64_t>> changeLinks(store::Driver& db, const app::Context& ctx,
                                                const LinkTable& t, LinkChange change,
                                                int64_t target,
                                                const std::vector<int64_t>& illusts) {
  std::vector<int64_t> changed;
  if (illusts.empty()) return changed;
  std::vector<store::sql::Value> args = {target, fmt::format("[{}]", fmt::join(illusts, ","))};
  auto run = db.Query(ctx, linkStatement(t, change), args,
                      [&](const store::Row& row) -> store::Result<void> {
                        changed.push_back(row.Int(0));
                        return {};
                      });
  if (!run) return std::unexpected(run.error());
  return changed;
}

int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Keeps what undoes `links`; the token naming it. Records past their time go on the way.
store::Result<std::string> recordUndo(store::Driver& db, const app::Context& ctx,
                                      const LinkTable& t, bool added, const ChangedLinks& links) {
  std::vector<store::sql::Value> old = {nowSeconds() - kUndoSeconds};
  if (auto r = db.Exec(ctx, "DELETE FROM `bulk_undo` WHERE `made_at` < ?", old); !r) {
    return std::unexpected(r.error());
  }
  std::string token = utils::GenerateID();
  std::vector<store::sql::Value> args = {token, nowSeconds(), std::string(t.table),
                                         int64_t{added ? 1 : 0}, encodeLinks(links)};
  if (auto r = db.Exec(ctx,
                       "INSERT INTO `bulk_undo` (`token`, `made_at`, `link_table`, `added`, "
                       "`links`) VALUES (?, ?, ?, ?, ?)",
                       args);
      !r) {
    return std::unexpected(r.error());
  }
  return token;
}

// Runs `statement` (its text for a slice of n identifiers) over `illustIDs` a slice at a time.
store::Result<void> eachIDSlice(store::Driver& db, const app::Context& ctx,
                                const std::vector<std::string>& illustIDs,
                                const std::function<std::string(size_t)>& statement) {
  for (size_t start = 0; start < illustIDs.size(); start += kKeysPerStatement) {
    const size_t n = std::min(kKeysPerStatement, illustIDs.size() - start);
    std::vector<store::sql::Value> args(illustIDs.begin() + start, illustIDs.begin() + start + n);
    if (auto r = db.Exec(ctx, statement(n), args); !r) return std::unexpected(r.error());
  }
  return {};
}

// Notes, in the deleting transaction, whose files are to go once it commits.
store::Result<void> notePendingRemovals(store::Driver& db, const app::Context& ctx,
                                        const std::vector<std::string>& illustIDs) {
  return eachIDSlice(db, ctx, illustIDs, [](size_t n) {
    return "INSERT OR IGNORE INTO `pending_file_removals` (`illust_id`) VALUES " +
           placeholders(n, "(?)");
  });
}

// Removes the files of `illustIDs`, then their notes; a note stays for a file that stays.
store::Result<bool> removePendingFiles(store::Client& client, const app::Context& ctx,
                                       const app::DataLayout& data,
                                       similar::SimilarPictures& similar,
                                       const std::vector<std::string>& illustIDs) {
  const std::vector<std::string> removed = ForgetDeletedIllusts(data, similar, illustIDs);
  auto cleared = eachIDSlice(*client.config()->driver, ctx, removed, [](size_t n) {
    return "DELETE FROM `pending_file_removals` WHERE `illust_id` IN (" + placeholders(n) + ")";
  });
  if (!cleared) return std::unexpected(cleared.error());
  return removed.size() == illustIDs.size();
}

// The outcome of an action: a refusal (a 400 message, nothing changed), or what it did.
struct Outcome {
  std::string refused;
  IllustBulkResponse reply;
  std::vector<std::string> deleted;  // whose files go once the records are committed
};

Outcome refusal(std::string_view message) {
  Outcome o;
  o.refused = message;
  return o;
}

// The illustrations `illustIDs` names, in gallery order (newest first, ties by key); empty when
// one of them is unknown.
store::Result<std::optional<std::vector<utils::IllustKey>>> namedIllusts(
    store::Client& c, const app::Context& ctx, std::vector<std::string> illustIDs) {
  std::sort(illustIDs.begin(), illustIDs.end());
  illustIDs.erase(std::unique(illustIDs.begin(), illustIDs.end()), illustIDs.end());
  struct Named {
    utils::IllustKey key;
    std::string createdAt;  // as stored: the listing sorts this text
  };
  std::vector<Named> named;
  for (size_t start = 0; start < illustIDs.size(); start += kKeysPerStatement) {
    const size_t n = std::min(kKeysPerStatement, illustIDs.size() - start);
    std::vector<std::string> slice(illustIDs.begin() + start, illustIDs.begin() + start + n);
    auto read =
        c.Illust.Query()
            .Where(store::illust::IllustIDIn(slice))
            .Select("id", "illust_id", "created_at")
            .Each(ctx, [&](const store::Row& row) -> store::Result<void> {
              named.push_back({{row.Int(0), std::string(row.Text(1))}, std::string(row.Text(2))});
              return {};
            });
    if (!read) return std::unexpected(read.error());
  }
  if (named.size() != illustIDs.size()) return std::nullopt;
  std::sort(named.begin(), named.end(), [](const Named& a, const Named& b) {
    return a.createdAt != b.createdAt ? a.createdAt > b.createdAt : a.key.key > b.key.key;
  });
  std::vector<utils::IllustKey> keys;
  for (auto& n : named) keys.push_back(std::move(n.key));
  return keys;
}

// The row keys of the tags `tagIDs` names; empty when one of them is unknown or none is given.
store::Result<std::optional<std::vector<int64_t>>> namedTags(store::Client& c,
                                                             const app::Context& ctx,
                                                             std::vector<std::string> tagIDs) {
  std::sort(tagIDs.begin(), tagIDs.end());
  tagIDs.erase(std::unique(tagIDs.begin(), tagIDs.end()), tagIDs.end());
  auto keys = c.Tag.Query().Where(store::tag::TagIDIn(tagIDs)).IDs(ctx);
  if (!keys) return std::unexpected(keys.error());
  if (tagIDs.empty() || keys->size() != tagIDs.size()) return std::nullopt;
  return std::move(*keys);
}

// The action, inside the write transaction whose client is `c`. The illustrations are those of
// `filter` when it is set, else those `req.illustIDs` names.
store::Result<Outcome> runAction(
    store::Client& c, const app::Context& ctx, Action action, const IllustBulkRequest& req,
    const std::optional<std::vector<utils::GetIllustsOption>>& filter) {
  // The targets first: an unknown one refuses the action whatever it would have matched.
  std::vector<int64_t> targets;
  LinkTable links = kTagLinks;
  if (action == Action::AddTags || action == Action::RemoveTags) {
    auto tags = namedTags(c, ctx, req.tags);
    if (!tags) return std::unexpected(tags.error());
    if (!*tags) return refusal("TagNotFound: Tag not found.");
    targets = std::move(**tags);
  } else if (action == Action::AddToBook || action == Action::RemoveFromBook) {
    auto book = c.Book.Query().Where(store::book::BookIDEQ(req.bookID)).OnlyID(ctx);
    if (!book && store::IsNotFound(book.error())) return refusal("BookNotFound: Book not found.");
    if (!book) return std::unexpected(book.error());
    targets = {*book};
    links = kBookLinks;
  }

  std::vector<utils::IllustKey> illusts;
  if (filter) {
    auto matched = utils::getIllustKeys(c, ctx, *filter);
    if (!matched) return std::unexpected(matched.error());
    illusts = std::move(*matched);
  } else {
    auto named = namedIllusts(c, ctx, *req.illustIDs);
    if (!named) return std::unexpected(named.error());
    if (!*named) return refusal("IllustNotFound: Illust not found.");
    illusts = std::move(**named);
  }
  std::vector<int64_t> keys;
  for (const auto& i : illusts) keys.push_back(i.key);

  Outcome outcome;
  if (action == Action::Delete) {
    // The store's own delete: the links, thumbnails' and checksums' rows go with the records.
    for (size_t start = 0; start < keys.size(); start += kKeysPerStatement) {
      const size_t n = std::min(kKeysPerStatement, keys.size() - start);
      std::vector<int64_t> slice(keys.begin() + start, keys.begin() + start + n);
      auto deleted = c.Illust.Delete().Where(store::illust::IDIn(slice)).Exec(ctx);
      if (!deleted) return std::unexpected(deleted.error());
      outcome.reply.changed += *deleted;
    }
    for (auto& i : illusts) outcome.deleted.push_back(std::move(i.illustID));
    auto noted = notePendingRemovals(*c.config()->driver, ctx, outcome.deleted);
    if (!noted) return std::unexpected(noted.error());
    return outcome;
  }

  store::Driver& db = *c.config()->driver;
  const bool adding = action == Action::AddTags || action == Action::AddToBook;
  ChangedLinks changed;
  std::unordered_set<int64_t> changedIllusts;
  for (int64_t target : targets) {
    auto done =
        changeLinks(db, ctx, links, adding ? LinkChange::Add : LinkChange::Remove, target, keys);
    if (!done) return std::unexpected(done.error());
    changedIllusts.insert(done->begin(), done->end());
    changed.emplace_back(target, std::move(*done));
  }
  outcome.reply.changed = static_cast<int64_t>(changedIllusts.size());
  if (outcome.reply.changed > 0) {
    auto token = recordUndo(db, ctx, links, adding, changed);
    if (!token) return std::unexpected(token.error());
    outcome.reply.undoToken = std::move(*token);
  }
  return outcome;
}

// Reverts the action `token` names, inside the write transaction whose client is `c`.
store::Result<Outcome> runUndo(store::Client& c, const app::Context& ctx,
                               const std::string& token) {
  store::Driver& db = *c.config()->driver;
  struct Recorded {
    std::string table;
    bool added = false;
    std::string links;
  };
  std::optional<Recorded> recorded;
  std::vector<store::sql::Value> args = {token, nowSeconds() - kUndoSeconds};
  auto read = db.Query(
      ctx,
      "DELETE FROM `bulk_undo` WHERE `token` = ? AND `made_at` >= ? RETURNING `link_table`, "
      "`added`, `links`",
      args, [&](const store::Row& row) -> store::Result<void> {
        recorded = Recorded{std::string(row.Text(0)), row.Int(1) != 0, std::string(row.Text(2))};
        return {};
      });
  if (!read) return std::unexpected(read.error());
  if (!recorded) return refusal(kUndoUnavailable);
  auto table = linkTableNamed(recorded->table);
  auto links = decodeLinks(recorded->links);
  if (!table || !links) {
    return std::unexpected(store::Error::Plain("api/illust_bulk: an undo record out of form"));
  }
  Outcome outcome;
  std::unordered_set<int64_t> changedIllusts;
  for (const auto& [target, illusts] : *links) {
    auto done =
        changeLinks(db, ctx, *table, recorded->added ? LinkChange::Remove : LinkChange::Restore,
                    target, illusts);
    if (!done) return std::unexpected(done.error());
    changedIllusts.insert(done->begin(), done->end());
  }
  outcome.reply.changed = static_cast<int64_t>(changedIllusts.size());
  return outcome;
}

// Runs `work` in one write transaction and answers with its outcome: all of it commits, or none.
template <class Work>
std::optional<Outcome> inTransaction(http::Response& w, store::Client& client,
                                     const app::Context& ctx, Work work) {
  auto tx = client.Tx(ctx);
  if (!tx) {
    utils::RespondMessage(w, 500, kFailed);
    utils::ShowErrorDialog(kFailedNotice);
  }
  auto outcome = work((*tx)->Client());
  if (!outcome) {
    (void)(*tx)->Rollback();
    utils::RespondMessage(w, 500, kFailed);
    utils::ShowErrorDialog(kFailedNotice);
  }
  if (!outcome->refused.empty()) {
    (void)(*tx)->Rollback();
    utils::RespondMessage(w, 400, outcome->refused);
    return std::nullopt;
  }
  if (auto committed = (*tx)->Commit(); !committed) {
    utils::RespondMessage(w, 500, kFailed);
    utils::ShowErrorDialog(kFailedNotice);
  }
  return std::move(*outcome);
}

}  // namespace

store::Result<std::vector<std::string>> FinishInterruptedDeletions(
    store::Client& client, const app::Context& ctx, const app::DataLayout& data,
    similar::SimilarPictures& similar) {
  store::Driver& db = *client.config()->driver;
  std::vector<std::string> illustIDs;
  auto read = db.Query(ctx, "SELECT `illust_id` FROM `pending_file_removals`", {},
                       [&](const store::Row& row) -> store::Result<void> {
                         illustIDs.emplace_back(row.Text(0));
                         return {};
                       });
  if (!read) return std::unexpected(read.error());
  auto removed = removePendingFiles(client, ctx, data, similar, illustIDs);
  if (!removed) return std::unexpected(removed.error());
  std::vector<std::string> lines;
  if (!illustIDs.empty()) {
    lines.push_back(fmt::format("finished removing the files of {} deleted illustrations{}",
                                illustIDs.size(), *removed ? "" : "; some could not be removed"));
  }
  return lines;
}

void IllustBulkRequestHandler(http::Response& w, const http::Request& r, store::Client& client,
                              const app::Context& ctx, const app::DataLayout& data,
                              similar::SimilarPictures& similar) {
  if (!utils::ValidateRequestMethod(w, r, "POST")) return;
  IllustBulkRequest req;
  if (!utils::DecodeJSONBody(w, r, req)) return;
  const auto action = parseAction(req.action);
  if (!action) {
    return utils::RespondMessage(
        w, 400,
        "InvalidBulkAction: The action is one of addTags, removeTags, addToBook, removeFromBook "
        "and delete.");
  }
  if (req.illustIDs.has_value() == req.query.has_value()) {
    return utils::RespondMessage(w, 400, "Either `illustIDs` or `query` must be given.");
  }
  std::optional<std::vector<utils::GetIllustsOption>> filter;
  if (req.query) {
    auto parsed = ParseIllustQuery(*req.query);
    if (!parsed) return utils::RespondMessage(w, 400, parsed.error());
    filter = std::move(*parsed);
    filter->push_back(utils::WithPage(0));  // every page
  }

  auto outcome = inTransaction(
      w, client, ctx, [&](store::Client& c) { return runAction(c, ctx, *action, req, filter); });
  if (!outcome) return;
  if (!outcome->deleted.empty()) {
    // The records are gone for good; the files of a stop from here on are removed at the next
    // start, from the notes committed with the deletion.
    app::FaultPoint("bulk-delete-committed");
    auto removed = removePendingFiles(client, ctx, data, similar, outcome->deleted);
    if (!removed || !*removed) {
      utils::RespondMessage(w, 500, "InternalError: Failed to delete illust.");
      utils::ShowErrorDialog("イラストの削除に失敗しました。");
    }
  }
  utils::RespondJSON(w, 200, outcome->reply);
}

void IllustBulkUndoRequestHandler(http::Response& w, const http::Request& r, store::Client& client,
                                  const app::Context& ctx) {
  if (!utils::ValidateRequestMethod(w, r, "POST")) return;
  IllustBulkUndoRequest req;
  if (!utils::DecodeJSONBody(w, r, req)) return;
  auto outcome = inTransaction(w, client, ctx,
                               [&](store::Client& c) { return runUndo(c, ctx, req.undoToken); });
  if (outcome) utils::RespondJSON(w, 200, outcome->reply);
}

}  // namespace vistrelle::api
