#include "archive/scrub.hpp"

#include <atomic>
#include <fstream>
#include <iostream>
#include <mutex>
#include <thread>

#include "app/platform_process.hpp"
#include "json/json.hpp"
#include "store/illust.hpp"
#include "utils/file_ops.hpp"
#include "utils/temporary_files.hpp"
#include "utils/thumbnails.hpp"
#include "utils/webp.hpp"

namespace fs = std::filesystem;

namespace vistrelle::archive {

namespace {

std::atomic<bool> scrubbing{false};
utils::ProgressBoard progress;
std::mutex threadMutex;
std::thread scrubThread;

// Claims the one scrub that may run; false when it is taken. The status read shows it running
// from here, so a page that starts one and asks at once never sees it idle.
bool claim() {
  bool idle = false;
  if (!scrubbing.compare_exchange_strong(idle, true)) return false;
  progress.Begin("scrub");
  return true;
}

std::optional<std::vector<uint8_t>> readFile(const fs::path& file) {
  std::error_code error;
  const auto size = fs::file_size(file, error);
  if (error) return std::nullopt;
  std::vector<uint8_t> bytes(size);
  std::ifstream in(file, std::ios::binary);
  if (!in || !in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size))) {
    return std::nullopt;
  }
  return bytes;
}

// The scrub of one archive: the report it fills and the checks of one illustration at a time.
class Scrub {
 public:
  Scrub(store::Client& client, const app::Context& ctx, const app::DataLayout& data,
        ScrubReport& report)
      : client_(client), ctx_(ctx), data_(data), report_(report) {}

  void Illust(const std::string& id) {
    auto recorded = RecordedChecksums(client_, ctx_, id);
    if (!recorded) return;  // the database is closing; the report says the scrub is incomplete
    std::vector<ScrubFinding> findings;
    bool record = false;

    const std::string originalKey = OriginalKey(id);
    const auto recordedOriginal = find(*recorded, originalKey);
    std::string problem = check(data_.illusts / (id + ".webp"), recordedOriginal);
    if (problem.empty() && !recordedOriginal) {
      // Written before checksums were kept: taken as it is when its header is sound.
      if (!utils::ReadIllustImage(data_.illusts, data_.thumbs, id)) {
        problem = "damaged";
      }
      record = true;
    }
    if (!problem.empty()) {
      findings.push_back({id, originalKey, problem, repairOriginal(id, recordedOriginal)});
      if (findings.back().repairedFrom.empty()) return report(id, findings, false);
      record = true;
    }

    // The thumbnails the original's width calls for, made again from it when one is missing or
    // changed.
    auto image = utils::ReadIllustImage(data_.illusts, data_.thumbs, id);
    if (!image) return report(id, findings, false);
    const size_t thumbnailFindings = findings.size();
    for (int width : utils::ThumbnailWidths(image->width)) {
      const fs::path thumbnail = utils::ThumbnailPath(data_.thumbs, id, width);
      const std::string key = ThumbnailKey(thumbnail);
      const auto recordedThumbnail = find(*recorded, key);
      if (auto wrong = check(thumbnail, recordedThumbnail); !wrong.empty()) {
        findings.push_back({id, key, wrong, ""});
      } else if (!recordedThumbnail) {
        record = true;
      }
    }
    if (findings.size() > thumbnailFindings) {
      if (utils::RemakeThumbnails(data_.illusts, data_.thumbs, id, ctx_)) {
        for (size_t i = thumbnailFindings; i < findings.size(); ++i) {
          findings[i].repairedFrom = "original";
        }
      }
      record = true;
    }
    report(id, findings, record);
  }

 private:
  static std::optional<FileChecksum> find(const std::map<std::string, FileChecksum>& recorded,
                                          const std::string& key) {
    auto it = recorded.find(key);
    if (it == recorded.end()) return std::nullopt;
    return it->second;
  }

  // What is wrong with a file against its recorded checksum: "missing", "changed" or nothing.
  std::string check(const fs::path& file, const std::optional<FileChecksum>& recorded) {
    auto sum = ChecksumFile(file);
    if (!sum) return "missing";
    ++report_.files;
    report_.bytes += sum->size;
    return recorded && *recorded != *sum ? "changed" : "";
  }

  // Puts a good copy of the original back from the newest backup that holds one: the recorded
  // checksum when there is one, otherwise a sound header. The backup's name, or empty.
  std::string repairOriginal(const std::string& id, const std::optional<FileChecksum>& recorded) {
    for (const auto& backup : ListBackups(data_)) {
      const fs::path images = data_.backups / backup.name / "illusts";
      const fs::path copy = images / (id + ".webp");
      if (recorded) {
        auto sum = ChecksumFile(copy);
        if (!sum || *sum != *recorded) continue;
      } else if (!utils::ReadIllustImage(images, data_.thumbs, id)) {
        continue;
      }
      // A copy under a temporary name renamed over the bad file: the backup's own file (often a
      // hard link of the one that went bad) is never written to.
      auto bytes = readFile(copy);
      if (!bytes) continue;
      if (!utils::WriteFileAtomically(data_.illusts / (id + ".webp"), bytes->data(),
                                      bytes->size())) {
        continue;
      }
      return backup.name;
    }
    return {};
  }

  void report(const std::string& id, std::vector<ScrubFinding>& findings, bool record) {
    // An illustration deleted while it was checked lost its files on purpose.
    if (!findings.empty()) {
      auto exists = client_.Illust.Query().Where(store::illust::IllustIDEQ(id)).Exist(ctx_);
      if (exists && !*exists) return;
    }
    if (record) (void)RecordChecksums(client_, ctx_, {data_.illusts, data_.thumbs}, id);
    for (auto& finding : findings) {
      ++(finding.repairedFrom.empty() ? report_.unrepaired : report_.repaired);
      report_.findings.push_back(std::move(finding));
    }
  }

  store::Client& client_;
  const app::Context& ctx_;
  const app::DataLayout& data_;
  ScrubReport& report_;
};

ScrubReport runClaimed(store::Client& client, const app::Context& ctx,
                       const app::DataLayout& data) {
  ScrubReport report;
  report.startedAt = utils::LocalRFC3339(Clock::now());
  auto ids = client.Illust.Query()
                 .Order(store::Desc("created_at", "id"))
                 .Select(std::string(store::illust::FieldIllustID))
                 .Strings(ctx);
  if (ids) {
    Scrub scrub(client, ctx, data, report);
    const int64_t total = static_cast<int64_t>(ids->size());
    progress.Set("files", 0, total);
    for (int64_t i = 0; i < total && !ctx.Cancelled(); ++i) {
      scrub.Illust((*ids)[i]);
      ++report.illusts;
      progress.Set("files", i + 1, total);
    }
    report.complete = !ctx.Cancelled();
  }
  report.finishedAt = utils::LocalRFC3339(Clock::now());
  (void)utils::WriteFileAtomically(data.scrubReport, json::Encode(report));
  progress.End();
  scrubbing = false;
  return report;
}

}  // namespace

std::expected<ScrubReport, WorkError> ScrubArchive(store::Client& client, const app::Context& ctx,
                                                   const app::DataLayout& data) {
  if (!claim()) return std::unexpected(WorkError{true, "another scrub is running"});
  return runClaimed(client, ctx, data);
}

bool StartScrub(store::Client& client, const app::Context& ctx, app::DataLayout data) {
  std::lock_guard lock(threadMutex);
  if (!claim()) return false;
  if (scrubThread.joinable()) scrubThread.join();  // the previous one, already ended
  scrubThread = std::thread([&client, &ctx, data = std::move(data)] {
    app::LowerThreadPriority();  // requests come first
    std::cout << "ファイルの点検を開始しました。" << std::endl;
    const ScrubReport report = runClaimed(client, ctx, data);
    std::cout << "ファイルの点検が" << (report.complete ? "完了しました" : "中断されました") << ": "
              << report.files << " 件のファイル、修復 " << report.repaired
              << " 件、修復できないもの " << report.unrepaired << " 件" << std::endl;
  });
  return true;
}

void WaitForScrub() {
  std::lock_guard lock(threadMutex);
  if (scrubThread.joinable()) scrubThread.join();
}

utils::WorkProgress CurrentScrubProgress() {
  return progress.Snapshot();
}

std::optional<ScrubReport> LastScrubReport(const fs::path& file) {
  auto text = utils::ReadWholeFile(file);
  if (!text) return std::nullopt;
  auto parsed = json::ParseFirst(*text);
  ScrubReport report;
  if (!parsed || !json::Read(*parsed, report)) return std::nullopt;
  return report;
}

}  // namespace vistrelle::archive
