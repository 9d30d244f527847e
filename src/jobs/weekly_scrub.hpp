#pragma once

// The weekly scrub: while the program runs, every stored file is checked once a week (see
// archive/scrub.hpp), on a thread of low priority.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/context.hpp"
#include "archive/scrub.hpp"
#include "store/client.hpp"

namespace vistrelle::jobs {

class WeeklyScrub {
 public:
  static constexpr auto kInterval = std::chrono::days(7);
  // How often the job looks whether a scrub is due. Start-up's own work comes first.
  static constexpr auto kCheckEvery = std::chrono::hours(1);
  static constexpr auto kFirstDelay = std::chrono::minutes(30);

  WeeklyScrub(store::Client& client, const app::Context& ctx, app::DataLayout data);
  ~WeeklyScrub();
  WeeklyScrub(const WeeklyScrub&) = delete;
  WeeklyScrub& operator=(const WeeklyScrub&) = delete;

  void Start();
  // Ends the job and waits for a scrub in progress (which the context's firing cuts short).
  void Stop();

  // Whether a scrub is due at `now`: none has run, or the last one began a week ago or more (or
  // in the future: the clock was set back).
  static bool Due(const std::optional<archive::ScrubReport>& last,
                  std::chrono::system_clock::time_point now);

 private:
  store::Client& client_;
  const app::Context& ctx_;
  app::DataLayout data_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace vistrelle::jobs
