#pragma once

// Background making of the thumbnails an archive lacks: archives made before thumbnails existed,
// or whose thumbnail files went missing, get them after start-up while the server answers.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <ostream>
#include <thread>

#include "app/context.hpp"
#include "similar/similar_pictures.hpp"
#include "store/client.hpp"

namespace vistrelle::jobs {

struct ThumbnailFillPaths {
  std::filesystem::path illusts;  // the originals, <illust_id>.webp
  std::filesystem::path thumbs;   // their thumbnails
};

struct ThumbnailFillResult {
  size_t missing = 0;  // illustrations found lacking a thumbnail
  size_t made = 0;
  size_t failed = 0;  // originals that could not be read or decoded, each logged once
};

// Makes the missing thumbnails of every recorded illustration, newest first so the gallery's first
// pages fill first, on the calling thread. Prints "サムネイルを作成中… done/missing" on `progress`
// at the start and every `interval`; an illustration whose thumbnails cannot be made gets one line
// on `log` and is passed over. Ends early, between two encodings or inside one, when `ctx` is
// cancelled; what was made stays, and the next run carries on from there. With `similar`, the
// signature of each picture decoded is recorded too.
ThumbnailFillResult FillMissingThumbnails(
    store::Client& client, const app::Context& ctx, const ThumbnailFillPaths& paths,
    std::ostream& progress, std::ostream& log,
    std::chrono::milliseconds interval = std::chrono::seconds(3),
    similar::SimilarPictures* similar = nullptr);

// Gives every recorded illustration without a signature one, from its stored original (archives
// older than the signatures, and imports once their thumbnails are made), the same way: progress
// "似た画像の索引を作成中… done/missing" on `progress`, a picture that cannot be read once on
// `log`, stopped by `ctx`.
ThumbnailFillResult FillMissingSignatures(
    store::Client& client, const app::Context& ctx, const std::filesystem::path& illusts,
    similar::SimilarPictures& similar, std::ostream& progress, std::ostream& log,
    std::chrono::milliseconds interval = std::chrono::seconds(3));

// FillMissingThumbnails, then FillMissingSignatures, on one thread of low priority, printing on
// standard output and error: once at the start, and again whenever utils::RequestThumbnails asks
// for it, until stopped.
class ThumbnailFiller {
 public:
  ThumbnailFiller(store::Client& client, const app::Context& ctx, ThumbnailFillPaths paths,
                  similar::SimilarPictures& similar);
  // Stops the job after the pass it is in; cancel the context first to end that pass early.
  ~ThumbnailFiller();
  ThumbnailFiller(const ThumbnailFiller&) = delete;
  ThumbnailFiller& operator=(const ThumbnailFiller&) = delete;

  void Start();
  void Stop();

 private:
  store::Client& client_;
  const app::Context& ctx_;
  ThumbnailFillPaths paths_;
  similar::SimilarPictures& similar_;
  std::atomic<bool> stopping_ = false;
  std::thread thread_;
};

}  // namespace vistrelle::jobs
