#include "jobs/daily_backup.hpp"

#include <algorithm>
#include <iostream>
#include <optional>
#include <vector>

#include "utils/file_ops.hpp"

namespace vistrelle::jobs {

namespace {

// The time of the next round when the newest daily backup is not a day old yet, or nothing when
// one is due now.
std::optional<DailyBackup::TimePoint> notDueUntil(const std::vector<archive::BackupInfo>& backups,
                                                  DailyBackup::TimePoint now) {
  std::optional<DailyBackup::TimePoint> newest;
  for (const auto& backup : backups) {
    if (backup.kind != "daily") continue;
    newest = utils::ParseTimeName(backup.name);  // the time it was made
    break;                                       // the list is newest first
  }
  // A clock set back leaves a newest backup in the future; a day from now is then soon enough.
  if (newest && *newest <= now && now - *newest < DailyBackup::kInterval) {
    return *newest + DailyBackup::kInterval;
  }
  if (newest && *newest > now && *newest - now < DailyBackup::kInterval) {
    return now + DailyBackup::kInterval;
  }
  return std::nullopt;
}

}  // namespace

DailyBackup::DailyBackup(const app::DataLayout& data, const app::Context& ctx,
                         std::function<TimePoint()> now)
    : data_(data), ctx_(ctx), now_(std::move(now)) {}

DailyBackup::~DailyBackup() {
  Stop();
}

DailyBackup::TimePoint DailyBackup::RunOnce(TimePoint now) {
  return std::min(runBesideArchive(now), runAtDestination(now));
}

DailyBackup::TimePoint DailyBackup::runBesideArchive(TimePoint now) {
  if (auto next = notDueUntil(archive::ListBackups(data_), now)) return *next;

  std::cout << "毎日のバックアップを作成しています…" << std::endl;
  auto made = archive::CreateBackup(data_, "daily", now, ctx_);
  if (!made) {
    if (made.error().busy) return now + std::chrono::minutes(1);
    std::cout << "毎日のバックアップに失敗しました: " << made.error().message << std::endl;
    return now + std::chrono::hours(1);
  }
  archive::PruneBackups(data_, "daily", archive::BackupKeep(data_));
  std::cout << "毎日のバックアップを作成しました: " << made->name << std::endl;
  return now + kInterval;
}

DailyBackup::TimePoint DailyBackup::runAtDestination(TimePoint now) {
  const auto destination = archive::ReadBackupDestination(data_);
  if (!destination || !destination->daily) return now + kInterval;
  if (auto next = notDueUntil(archive::ListBackupsAt(destination->path), now)) return *next;
  std::cout << "別のドライブへの毎日のバックアップを作成しています…" << std::endl;
  auto made = archive::CreateBackupAt(data_, destination->path, "daily", now, ctx_);
  if (!made) {
    if (made.error().busy) return now + std::chrono::minutes(1);
    std::cout << "別のドライブへの毎日のバックアップに失敗しました: " << made.error().message
              << std::endl;
    return now + std::chrono::hours(1);
  }
  archive::PruneBackupsAt(destination->path, destination->keep);
  std::cout << "別のドライブへの毎日のバックアップを作成しました: " << made->name << std::endl;
  return now + kInterval;
}

void DailyBackup::Start(std::chrono::seconds firstDelay) {
  thread_ = std::thread([this, firstDelay] {
    std::unique_lock lock(mutex_);
    // The job's clock may be another than the system's, so a wait is re-checked each second;
    // that also notices the context firing, and a destination set on the backup page, whose
    // first backup is then due at once.
    auto waitUntil = [&](TimePoint next) {
      const uint64_t settings = archive::BackupDestinationVersion();
      while (!stopping_ && !ctx_.Cancelled() && now_() < next &&
             settings == archive::BackupDestinationVersion()) {
        wake_.wait_for(lock, std::chrono::seconds(1));
      }
    };
    waitUntil(now_() + firstDelay);
    while (!stopping_ && !ctx_.Cancelled()) {
      lock.unlock();
      const TimePoint next = RunOnce(now_());
      lock.lock();
      waitUntil(next);
    }
  });
}

void DailyBackup::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

}  // namespace vistrelle::jobs
