/*
 * A thread looks every hour whether the last recorded scrub began long enough ago, and starts one
 * if so. The decision rests on the saved report, not on how long the program has been running, so
 * it holds across restarts.
 */
#include "jobs/weekly_scrub.hpp"

#include "store/time.hpp"

namespace vistrelle::jobs {

WeeklyScrub::WeeklyScrub(store::Client& client, const app::Context& ctx, app::DataLayout data)
    : client_(client), ctx_(ctx), data_(std::move(data)) {}

WeeklyScrub::~WeeklyScrub() {
  Stop();
}

bool WeeklyScrub::Due(const std::optional<archive::ScrubReport>& last,
                      std::chrono::system_clock::time_point now) {
  if (!last) return true;
  auto started = store::ParseDriverTime(last->startedAt);
  // A start time that cannot be parsed counts as no scrub at all.
  if (!started) return true;
  const auto at = std::chrono::system_clock::from_time_t(started->UnixSeconds());
  return at > now || now - at >= kInterval;
}

void WeeklyScrub::Start() {
  thread_ = std::thread([this] {
    std::unique_lock lock(mutex_);
    auto wait = [&](auto duration) {
      wake_.wait_for(lock, duration, [&] { return stopping_ || ctx_.Cancelled(); });
    };
    wait(kFirstDelay);
    while (!stopping_ && !ctx_.Cancelled()) {
      if (Due(archive::LastScrubReport(data_.scrubReport), std::chrono::system_clock::now())) {
        (void)archive::StartScrub(client_, ctx_, data_);
      }
      wait(kCheckEvery);
    }
  });
}

void WeeklyScrub::Stop() {
  {
    // Without the lock, the flag could change between the waiting thread's check and its sleep,
    // and the wake-up would be missed.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  // Comes after the join, when the thread can no longer start another scrub.
  archive::WaitForScrub();
}

}  // namespace vistrelle::jobs
