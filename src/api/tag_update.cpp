#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "api/tag_update.hpp"
#include "utils/reply.hpp"
#include "utils/tag_create.hpp"

namespace vistrelle::api {

namespace {

constexpr std::string_view kTagReadFailedNotice = "データベースからのタグの取得に失敗しました。";
constexpr std::string_view kTagUpdateFailedNotice = "タグの登録情報の更新に失敗しました。";

// The alias row an update attaches for `alias`: a row with exactly that text that the tag already
// owns (so restating a tag keeps its rows), else one that belongs to no tag, else a new row. A row
// owned by another tag is never taken: that tag keeps it, and this one gets a row of its own.
store::Result<std::shared_ptr<store::TagAlias>> searchTagAliasOrCreate(const std::string& alias,
                                                                       int64_t tagRowID,
                                                                       store::Client& client,
                                                                       const app::Context& ctx) {
  namespace ta = store::tagalias;
  for (auto owner : {ta::TagIDEQ(tagRowID), ta::HasNoTag()}) {
    auto found =
        client.TagAlias.Query().Where(ta::AliasEQ(alias), owner).Order(store::Asc("id")).First(ctx);
    if (found) return found;
    if (!store::IsNotFound(found.error())) return found;
  }
  return utils::CreateTagAlias(alias, client, ctx);
}

// Whether making `parent` the parent of the tag with row id `tagRowID` would close a loop: the tag
// is `parent` itself or one of its ancestors. `parent` comes loaded with its own parent.
store::Result<bool> closesLoop(int64_t tagRowID, std::shared_ptr<store::Tag> parent,
                               store::Client& client, const app::Context& ctx) {
  std::unordered_set<int64_t> seen;
  for (auto current = std::move(parent);;) {
    if (current->ID == tagRowID) return true;
    // A loop further up that does not pass through this tag (left by an older version of the
    // program) must not keep us walking forever.
    if (!seen.insert(current->ID).second) return false;
    if (!current->Edges.Parent) return false;
    auto next =
        client.Tag.Query().Where(store::tag::ID(current->Edges.Parent->ID)).WithParent().Only(ctx);
    if (!next) return std::unexpected(next.error());
    current = std::move(*next);
  }
}

}  // namespace

void TagInfoUpdateRequestHandler(http::Response& w, const http::Request& r, store::Client& client,
                                 const app::Context& ctx) {
  if (!utils::ValidateRequestMethod(w, r, "PATCH")) return;
  TagUpdateRequest req;
  if (!utils::DecodeJSONBody(w, r, req)) return;

  // Every step runs in one transaction, so a refused or failed update changes nothing.
  auto tx = client.Tx(ctx);
  if (!tx) {
    utils::RespondMessage(w, 500, "InternalError: Failed to update tag.");
    utils::ShowErrorDialog(kTagUpdateFailedNotice);
  }
  // The transaction is ended before any notice: a notice waits for the person at the machine,
  // and an open write transaction would hold up every other writer meanwhile.
  auto refuse = [&](unsigned status, std::string_view message) {
    (void)(*tx)->Rollback();
    utils::RespondMessage(w, status, message);
  };
  store::Client& txClient = (*tx)->Client();

  auto tag = txClient.Tag.Query().Where(store::tag::TagIDEQ(req.tagID)).Only(ctx);
  if (!tag) {
    refuse(500, "InternalError: Failed to get tag.");
    utils::ShowErrorDialog(kTagReadFailedNotice);
  }
  const int64_t tagRowID = (*tag)->ID;

  std::vector<int64_t> aliasIDs;
  for (const std::string& text : req.aliases) {
    if (text.empty()) continue;
    auto alias = searchTagAliasOrCreate(text, tagRowID, txClient, ctx);
    if (!alias) return refuse(500, "InternalError: Failed to update tag.");
    // A text listed twice names the same row; it is attached once.
    if (std::ranges::find(aliasIDs, (*alias)->ID) == aliasIDs.end()) {
      aliasIDs.push_back((*alias)->ID);
    }
  }

  std::optional<int64_t> parentID;
  if (!req.parentTagID.empty()) {
    auto parent =
        txClient.Tag.Query().Where(store::tag::TagIDEQ(req.parentTagID)).WithParent().Only(ctx);
    if (!parent) {
      refuse(500, "InternalError: Failed to get parent tag.");
      utils::ShowErrorDialog(kTagReadFailedNotice);
    }
    parentID = (*parent)->ID;
    auto loop = closesLoop(tagRowID, std::move(*parent), txClient, ctx);
    if (!loop) {
      refuse(500, "InternalError: Failed to get parent tag.");
      utils::ShowErrorDialog(kTagReadFailedNotice);
    }
    if (*loop) {
      return refuse(400, "RecursiveParentage: Parent tag cannot be a child of the child tag.");
    }
  }

  auto taken = txClient.Tag.Query()
                   .Where(store::tag::OfficialNameEQ(req.officialName),
                          store::tag::Not(store::tag::ID(tagRowID)))
                   .Exist(ctx);
  if (!taken || *taken) {
    if (taken) {
      refuse(400, "TagAlreadyExists: Tag already exists.");
    } else {
      refuse(500, "InternalError: Failed to update tag.");
    }
    utils::ShowErrorDialog(kTagUpdateFailedNotice);
  }

  auto update = txClient.Tag.UpdateOne(**tag);
  if (parentID) {
    update.SetParentID(*parentID);
  } else {
    update.ClearParent();
  }
  // The alias rows are replaced as a whole: rows no longer listed stay in the table without owner.
  update.SetOfficialName(std::move(req.officialName)).ClearAliases().AddAliasIDs(aliasIDs);
  auto saved = update.Exec(ctx);
  if (saved) saved = (*tx)->Commit();
  if (!saved) {
    refuse(500, "InternalError: Failed to update tag.");
    utils::ShowErrorDialog(kTagUpdateFailedNotice);
  }
  utils::RespondMessage(w, 200, "Tag updated successfully.");
}

void TagDeleteRequestHandler(http::Response& w, const http::Request& r, store::Client& client,
                             const app::Context& ctx) {
  if (!utils::ValidateRequestMethod(w, r, "DELETE")) return;
  TagDeleteRequest req;
  if (!utils::DecodeJSONBody(w, r, req)) return;

  // The database's foreign keys take the tag's aliases and illustration links with it and leave
  // its children without a parent. Deleting a tag that is already gone is no failure.
  auto deleted = client.Tag.Delete().Where(store::tag::TagIDEQ(req.tagID)).Exec(ctx);
  if (!deleted) {
    utils::RespondMessage(w, 500, "InternalError: Failed to delete tag.");
    utils::ShowErrorDialog("タグの削除に失敗しました。");
  }
  utils::RespondMessage(w, 200, "Tag deleted successfully.");
}

}  // namespace vistrelle::api
