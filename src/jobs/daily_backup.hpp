#pragma once

// The daily backup: while the program runs, a backup of the kind "daily" once a day, keeping the
// newest ones up to the number set on the backup page; likewise at the backup destination on
// another drive, with its own number kept.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "app/context.hpp"
#include "archive/backup.hpp"

namespace vistrelle::jobs {

class DailyBackup {
 public:
  using TimePoint = archive::Clock::time_point;
  static constexpr auto kInterval = std::chrono::hours(24);
  // The first round waits this long: start-up's own disk work and output come first, and a
  // program started only for a moment makes no backup.
  static constexpr auto kFirstDelay = std::chrono::minutes(10);

  // `now` is the clock the job reads; tests pass their own.
  DailyBackup(
      const app::DataLayout& data, const app::Context& ctx,
      std::function<TimePoint()> now = [] { return archive::Clock::now(); });
  ~DailyBackup();
  DailyBackup(const DailyBackup&) = delete;
  DailyBackup& operator=(const DailyBackup&) = delete;

  // Runs rounds on a thread of its own until Stop or until the context fires, the first after
  // `firstDelay`.
  void Start(std::chrono::seconds firstDelay = kFirstDelay);
  // Ends the thread, waiting for a backup in progress (which the context's firing cuts short).
  void Stop();

  // One round at `now`: a backup when the newest daily one is a day old or there is none, then
  // the oldest daily ones beyond the number kept are deleted; the same at the backup destination
  // on another drive, when one is set. The time of the next round.
  TimePoint RunOnce(TimePoint now);

 private:
  TimePoint runBesideArchive(TimePoint now);
  TimePoint runAtDestination(TimePoint now);

  const app::DataLayout& data_;
  const app::Context& ctx_;
  std::function<TimePoint()> now_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace vistrelle::jobs
