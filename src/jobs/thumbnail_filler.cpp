/*
 * Two passes over the archive and the thread that repeats them. The first compares each recorded
 * illustration with its thumbnails and remakes those that fall short, handing the signature of
 * every picture it decodes to the similar-picture index when it is given one. The second then
 * reads originals only for illustrations still without a signature, so running it second saves
 * decoding the same picture twice. Between rounds the thread sleeps until a thumbnail request or a
 * stop.
 */
#include "jobs/thumbnail_filler.hpp"

#include <iostream>
#include <string>
#include <vector>

#include "app/platform_process.hpp"
#include "app/platform_time.hpp"
#include "app/standard_error.hpp"
#include "archive/checksums.hpp"
#include "store/illust.hpp"
#include "utils/thumbnail_requests.hpp"
#include "utils/thumbnails.hpp"

namespace vistrelle::jobs {

namespace {

using Clock = std::chrono::steady_clock;

// True when the illustration lacks a thumbnail its original's width calls for, or when its
// original cannot be read at all (making then fails and says why).
bool lacksThumbnails(const ThumbnailFillPaths& paths, const std::string& id) {
  auto image = utils::ReadIllustImage(paths.illusts, paths.thumbs, id);
  // Only the counts are compared: if the width calls for three thumbnails and two are found, the
  // illustration is lacking; which one is absent does not matter here.
  return !image || image->thumbs.size() < utils::ThumbnailWidths(image->width).size();
}

void printProgress(std::ostream& out, size_t done, size_t total) {
  out << "サムネイルを作成中… " << done << "/" << total << std::endl;
}

void printSignatureProgress(std::ostream& out, size_t done, size_t total) {
  out << "似た画像の索引を作成中… " << done << "/" << total << std::endl;
}

}  // namespace

ThumbnailFillResult FillMissingThumbnails(store::Client& client, const app::Context& ctx,
                                          const ThumbnailFillPaths& paths, std::ostream& progress,
                                          std::ostream& log, std::chrono::milliseconds interval,
                                          similar::SimilarPictures* similar) {
  ThumbnailFillResult result;
  auto ids = client.Illust.Query()
                 .Order(store::Desc("created_at", "id"))
                 .Select(std::string(store::illust::FieldIllustID))
                 .Strings(ctx);
  // A cancelled query also ends up here, so it is logged only when the context has not fired.
  // Either way the caller gets a result of zeros.
  if (!ids) {
    if (!ctx.Cancelled()) {
      log << app::LogTimestamp() << " サムネイルの確認に失敗しました: " << ids.error().Message()
          << std::endl;
    }
    return result;
  }

  // The whole list is gathered before any encoding, which gives the progress lines a fixed total.
  // Cancelling during this check returns with `missing` still 0, even if some were already found.
  std::vector<std::string> missing;
  for (const std::string& id : *ids) {
    if (ctx.Cancelled()) return result;
    if (lacksThumbnails(paths, id)) missing.push_back(id);
  }
  result.missing = missing.size();
  if (missing.empty()) return result;

  printProgress(progress, 0, missing.size());
  auto lastReport = Clock::now();
  for (size_t i = 0; i < missing.size() && !ctx.Cancelled(); ++i) {
    if (auto made = utils::RemakeThumbnails(paths.illusts, paths.thumbs, missing[i], ctx); made) {
      ++result.made;
      // The original decoded whole, so it is sound: both are recorded for the scrub.
      (void)archive::RecordChecksums(client, ctx, {paths.illusts, paths.thumbs}, missing[i]);
      // Passes on what the remake just produced, so the original need not be read again for its
      // signature.
      if (similar) similar->Stored(client, ctx, missing[i], *made);
    } else if (!ctx.Cancelled()) {
      // An encoding cut short by cancellation is not a failure, so it is neither counted nor
      // logged; after a cancelled run, made + failed can be less than missing.
      ++result.failed;
      log << app::LogTimestamp() << " サムネイルを作成できませんでした: " << missing[i] << ": "
          << made.error() << std::endl;
    }
    if (Clock::now() - lastReport >= interval) {
      // Illustration i is finished by now, hence i + 1: at i = 4 of 10 this prints 5/10. Failed
      // ones count as done too.
      printProgress(progress, i + 1, missing.size());
      lastReport = Clock::now();
    }
  }
  if (!ctx.Cancelled()) {
    printProgress(progress, missing.size(), missing.size());
    progress << "サムネイルの作成が完了しました。" << std::endl;
  }
  return result;
}

ThumbnailFillResult FillMissingSignatures(store::Client& client, const app::Context& ctx,
                                          const std::filesystem::path& illusts,
                                          similar::SimilarPictures& similar, std::ostream& progress,
                                          std::ostream& log, std::chrono::milliseconds interval) {
  ThumbnailFillResult result;
  auto missing = similar::IllustsWithoutSignature(client, ctx);
  if (!missing) {
    if (!ctx.Cancelled()) {
      log << app::LogTimestamp()
          << " 似た画像の索引の確認に失敗しました: " << missing.error().Message() << std::endl;
    }
    return result;
  }
  result.missing = missing->size();
  if (missing->empty()) return result;

  printSignatureProgress(progress, 0, missing->size());
  utils::ProgressBoard& board = similar.SignatureProgress();
  // Begun only after the early returns above, so a pass with nothing to do leaves the board
  // untouched.
  board.Begin("signatures");
  auto lastReport = Clock::now();
  for (size_t i = 0; i < missing->size() && !ctx.Cancelled(); ++i) {
    // Set before the work, so it shows how many are finished: 0 of 10 while the first is being
    // read.
    board.Set("signatures", static_cast<int64_t>(i), static_cast<int64_t>(missing->size()));
    const std::string& id = (*missing)[i];
    if (auto signature = utils::StoredIllustSignature(illusts, id); signature) {
      ++result.made;
      similar.Stored(client, ctx, id, *signature);
    } else {
      ++result.failed;
      log << app::LogTimestamp() << " 似た画像の索引を作成できませんでした: " << id << ": "
          << signature.error() << std::endl;
    }
    if (Clock::now() - lastReport >= interval) {
      printSignatureProgress(progress, i + 1, missing->size());
      lastReport = Clock::now();
    }
  }
  // Outside the check for cancellation, so the board is closed however the loop ended.
  board.End();
  if (!ctx.Cancelled()) {
    printSignatureProgress(progress, missing->size(), missing->size());
    progress << "似た画像の索引の作成が完了しました。" << std::endl;
  }
  return result;
}

ThumbnailFiller::ThumbnailFiller(store::Client& client, const app::Context& ctx,
                                 ThumbnailFillPaths paths, similar::SimilarPictures& similar)
    : client_(client), ctx_(ctx), paths_(std::move(paths)), similar_(similar) {}

ThumbnailFiller::~ThumbnailFiller() {
  Stop();
}

void ThumbnailFiller::Start() {
  // Cleared before the thread exists, so the job can be started again after Stop. Starting it
  // twice without a Stop between would assign over a joinable std::thread, which terminates the
  // program.
  stopping_ = false;
  thread_ = std::thread([this] {
    app::LowerThreadPriority();  // requests come first
    const auto stop = [this] { return stopping_.load() || ctx_.Cancelled(); };
    // A request made while a pass runs is served by the next pass.
    uint64_t seen = utils::ThumbnailRequestCount();
    app::StandardErrorStream log;
    while (!stop()) {
      FillMissingThumbnails(client_, ctx_, paths_, std::cout, log, std::chrono::seconds(3),
                            &similar_);
      FillMissingSignatures(client_, ctx_, paths_.illusts, similar_, std::cout, log);
      seen = utils::WaitForThumbnailRequest(seen, stop);
    }
  });
}

void ThumbnailFiller::Stop() {
  // Set before the wake-up, so the woken thread finds it true. The passes themselves watch only
  // the context; without its cancellation the join below lasts until both are through.
  stopping_ = true;
  utils::WakeThumbnailWaiters();
  if (thread_.joinable()) thread_.join();
}

}  // namespace vistrelle::jobs
