#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "api/illust_update.hpp"
#include "app/fault_point.hpp"
#include "archive/backup.hpp"
#include "http/abandon.hpp"
#include "utils/ids.hpp"
#include "utils/reply.hpp"
#include "utils/thumbnails.hpp"

namespace vistrelle::api {

namespace {

constexpr std::string_view kDeleteFailed = "InternalError: Failed to delete illust.";
constexpr std::string_view kDeleteFailedNotice = "イラストの削除に失敗しました。";

// Identifiers are made only of the ID alphabet; anything else names no illustration, and is kept
// away from file paths ("../" and the like).
bool plausibleIllustID(std::string_view id) {
  return !id.empty() && id.find_first_not_of(utils::kIDAlphabet) == std::string_view::npos;
}

}  // namespace

std::vector<std::string> ForgetDeletedIllusts(const app::DataLayout& data,
                                              similar::SimilarPictures& similar,
                                              const std::vector<std::string>& illustIDs) {
  similar.Deleted(illustIDs);
  std::vector<std::string> removed;
  for (const std::string& id : illustIDs) {
    app::FaultPoint("deleted-illust-files");
    utils::RemoveThumbnails(data.thumbs, id);
    // A file that is already gone leaves nothing to undo; only one that stays is a failure.
    std::error_code error;
    archive::RemoveIllustImage(data.illusts / (id + ".webp"), error);
    if (!error) removed.push_back(id);
  }
  return removed;
}

void IllustInfoUpdateRequestHandler(http::Response& w, const http::Request& r,
                                    store::Client& client, const app::Context& ctx) {
  if (!utils::ValidateRequestMethod(w, r, "PATCH")) return;
  IllustUpdateRequest req;
  if (!utils::DecodeJSONBody(w, r, req)) return;

  auto illust = client.Illust.Query().Where(store::illust::IllustIDEQ(req.illustID)).Only(ctx);
  if (!illust) {
    utils::RespondMessage(w, 500, "InternalError: Failed to get illust.");
    utils::ShowErrorDialog("データベースからのイラストの取得に失敗しました。");
  }

  std::vector<int64_t> tagKeys;
  if (!req.tags.empty()) {
    auto found = client.Tag.Query().Where(store::tag::TagIDIn(req.tags)).IDs(ctx);
    if (!found) {
      utils::RespondMessage(w, 500, "InternalError: Failed to update illust.");
      throw http::RequestAbandoned(
          fmt::format("looking up the tags of an illustration: {}", found.error().Message()));
    }
    tagKeys = std::move(*found);
  }

  // One transaction in the store: the address, and the tag links replaced as a whole.
  auto saved = client.Illust.UpdateOne(**illust)
                   .SetOriginalURL(std::move(req.originalURL))
                   .ClearTags()
                   .AddTagIDs(tagKeys)
                   .Save(ctx);
  if (!saved) {
    utils::RespondMessage(w, 500, "InternalError: Failed to update illust.");
    utils::ShowErrorDialog("イラストの登録情報の更新に失敗しました。");
  }
  utils::RespondMessage(w, 200, "Illust updated successfully.");
}

void IllustDeleteRequestHandler(http::Response& w, const http::Request& r, store::Client& client,
                                const app::Context& ctx, const app::DataLayout& data,
                                similar::SimilarPictures& similar) {
  if (!utils::ValidateRequestMethod(w, r, "DELETE")) return;
  IllustDeleteRequest req;
  if (!utils::DecodeJSONBody(w, r, req)) return;

  // The record goes first, its tag and book links with it through the database's cascades, and
  // only a record that really was deleted takes a file with it.
  store::Result<int64_t> deleted = 0;
  if (plausibleIllustID(req.illustID)) {
    deleted = client.Illust.Delete().Where(store::illust::IllustIDEQ(req.illustID)).Exec(ctx);
  }
  if (!deleted || *deleted == 0) {
    utils::RespondMessage(w, 500, kDeleteFailed);
    utils::ShowErrorDialog(kDeleteFailedNotice);
  }

  if (ForgetDeletedIllusts(data, similar, {req.illustID}).empty()) {
    utils::RespondMessage(w, 500, kDeleteFailed);
    utils::ShowErrorDialog(kDeleteFailedNotice);
  }
  utils::RespondMessage(w, 200, "Illust deleted successfully.");
}

}  // namespace vistrelle::api
