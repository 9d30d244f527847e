#include "jobs/thumbnail_filler.hpp"

#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "app/platform.hpp"
#include "app/standard_error.hpp"
#include "store/illust.hpp"
#include "utils/thumbnails.hpp"

namespace vistrelle::jobs {

namespace {

using Clock = std::chrono::steady_clock;

// True when the illustration lacks a thumbnail its original's width calls for, or when its
// original cannot be read at all (making then fails and says why).
bool lacksThumbnails(const ThumbnailFillPaths& paths, const std::string& id) {
  auto image = utils::ReadIllustImage(paths.illusts, paths.thumbs, id);
  return !image || image->thumbs.size() < utils::ThumbnailWidths(image->width).size();
}

std::expected<void, std::string> makeThumbnails(const ThumbnailFillPaths& paths,
                                                const std::string& id, const app::Context& ctx) {
  const std::filesystem::path original = paths.illusts / (id + ".webp");
  std::error_code error;
  const auto size = std::filesystem::file_size(original, error);
  if (error) return std::unexpected(error.message());
  std::vector<uint8_t> file(size);
  std::ifstream in(original, std::ios::binary);
  if (!in) return std::unexpected("cannot open the original");
  if (!in.read(reinterpret_cast<char*>(file.data()), static_cast<std::streamsize>(file.size()))) {
    return std::unexpected("short read");
  }

  auto pixels = utils::DecodeWebp(file);
  file = {};
  if (!pixels) return std::unexpected(pixels.error());
  auto thumbnails = utils::EncodeThumbnails(std::move(*pixels), ctx);
  if (!thumbnails) return std::unexpected(thumbnails.error());
  if (auto saved = utils::SaveThumbnails(paths.thumbs, id, *thumbnails); !saved) return saved;
  // The illustration may have been deleted meanwhile; its thumbnails must not outlive it.
  if (!std::filesystem::exists(original, error)) utils::RemoveThumbnails(paths.thumbs, id);
  return {};
}

void printProgress(std::ostream& out, size_t done, size_t total) {
  out << "サムネイルを作成中… " << done << "/" << total << std::endl;
}

}  // namespace

ThumbnailFillResult FillMissingThumbnails(store::Client& client, const app::Context& ctx,
                                          const ThumbnailFillPaths& paths, std::ostream& progress,
                                          std::ostream& log, std::chrono::milliseconds interval) {
  ThumbnailFillResult result;
  auto ids = client.Illust.Query()
                 .Order(store::Desc("created_at", "id"))
                 .Select(std::string(store::illust::FieldIllustID))
                 .Strings(ctx);
  if (!ids) {
    if (!ctx.Cancelled()) {
      log << app::LogTimestamp() << " サムネイルの確認に失敗しました: " << ids.error().Message()
          << std::endl;
    }
    return result;
  }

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
    if (auto made = makeThumbnails(paths, missing[i], ctx); made) {
      ++result.made;
    } else if (!ctx.Cancelled()) {
      ++result.failed;
      log << app::LogTimestamp() << " サムネイルを作成できませんでした: " << missing[i] << ": "
          << made.error() << std::endl;
    }
    if (Clock::now() - lastReport >= interval) {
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

ThumbnailFiller::ThumbnailFiller(store::Client& client, const app::Context& ctx,
                                 ThumbnailFillPaths paths)
    : client_(client), ctx_(ctx), paths_(std::move(paths)) {}

ThumbnailFiller::~ThumbnailFiller() {
  Stop();
}

void ThumbnailFiller::Start() {
  thread_ = std::thread([this] {
    app::LowerThreadPriority();  // requests come first
    app::StandardErrorStream log;
    FillMissingThumbnails(client_, ctx_, paths_, std::cout, log);
  });
}

void ThumbnailFiller::Stop() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace vistrelle::jobs
