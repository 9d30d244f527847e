#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "api/illust_register.hpp"
#include "app/platform_memory.hpp"
#include "archive/checksums.hpp"
#include "http/abandon.hpp"
#include "utils/ids.hpp"
#include "utils/reply.hpp"
#include "utils/thumbnails.hpp"
#include "utils/webp.hpp"

namespace vistrelle::api {

namespace {

constexpr std::string_view kRegisterFailed = "InternalError: Failed to register illust.";
constexpr std::string_view kAlreadyExists = "IllustAlreadyExists: Illust already exists.";

// The reply is already written; the server logs `what` with its cause and closes the connection.
[[noreturn]] void abandon(std::string_view what, const store::Error& cause) {
  throw http::RequestAbandoned(fmt::format("{}: {}", what, cause.Message()));
}

// The row keys of the tags with these public identifiers: unknown ones dropped, each tag once.
store::Result<std::vector<int64_t>> tagKeys(const std::vector<std::string>& tagIDs,
                                            store::Client& client, const app::Context& ctx) {
  if (tagIDs.empty()) return std::vector<int64_t>{};
  return client.Tag.Query().Where(store::tag::TagIDIn(tagIDs)).IDs(ctx);
}

}  // namespace

void IllustRegisterRequestHandler(http::Response& w, http::Request& r, store::Client& client,
                                  const app::Context& ctx, const app::DataLayout& data,
                                  similar::SimilarPictures& similar) {
  if (!utils::ValidateRequestMethod(w, r, "POST")) return;
  IllustRegisterRequest req;
  if (!utils::DecodeJSONBody(w, r, req)) return;

  // The hash is of the data URL text as sent, header included, not of the decoded image.
  const std::string hash = utils::CalcurateSHA1Hash(req.base64.View());

  auto tags = tagKeys(req.tags, client, ctx);
  if (!tags) {
    utils::RespondMessage(w, 500, kRegisterFailed);
    abandon("looking up the tags of a new illustration", tags.error());
  }
  auto exists = client.Illust.Query().Where(store::illust::Sha1HashEQ(hash)).Exist(ctx);
  if (!exists) {
    utils::RespondMessage(w, 500, kRegisterFailed);
    abandon("looking up the hash of a new illustration", exists.error());
  }
  if (*exists) return utils::RespondMessage(w, 400, kAlreadyExists);

  const std::string id = utils::GenerateID();
  auto file = utils::DecodeDataURL(req.base64);
  {
    // The upload is done with once decoded, so the server holds none of it during the encode. The
    // body was taken by an I/O thread, whose arena would keep it.
    app::ReturningFreedMemory returning;
    std::string().swap(r.body);  // req.base64 viewed it
  }
  const auto saved = file ? utils::SaveIllustAsWebp(id, std::move(*file), data.illusts, data.thumbs)
                          : std::unexpected(file.error());
  // The encoder's working memory, hundreds of megabytes for a large picture, is not worth keeping
  // for replies: the arenas would hold most of it until the next registration.
  app::ReturnFreeMemory();
  if (!saved) {
    utils::RespondMessage(w, 500,
                          "ImageConvertFailed: Maybe the file is corrupted or it is not an image.");
    utils::ShowErrorDialog("イラストの保存に失敗しました。");
  }

  auto created = client.Illust.Create()
                     .SetIllustID(id)
                     .SetCreatedAt(store::Time::Now())
                     .SetSha1Hash(hash)
                     .SetOriginalURL(std::move(req.originalURL))
                     .AddTagIDs(*tags)
                     .Save(ctx);
  if (!created) {
    // No record will ever name the file, so it goes again.
    std::error_code ignored;
    std::filesystem::remove(data.illusts / (id + ".webp"), ignored);
    utils::RemoveThumbnails(data.thumbs, id);

    // The check above and the insert are not one transaction: another registration of the same
    // data URL may have come in between, and the unique hash column stopped this one.
    if (store::IsConstraintError(created.error())) {
      auto raced = client.Illust.Query().Where(store::illust::Sha1HashEQ(hash)).Exist(ctx);
      if (raced && *raced) return utils::RespondMessage(w, 400, kAlreadyExists);
    }
    utils::RespondMessage(w, 500, kRegisterFailed);
    utils::ShowErrorDialog("イラストの登録に失敗しました。");
  }
  // What the files are now, for the scrub to hold them against later; it records them itself
  // when this fails.
  (void)archive::RecordChecksums(client, ctx, {data.illusts, data.thumbs}, id);
  similar.Stored(client, ctx, id, *saved);
  utils::RespondMessage(w, 200, "Illust registered successfully.");
}

}  // namespace vistrelle::api
