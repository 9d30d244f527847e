#include "utils/thumbnail_requests.hpp"

#include <condition_variable>
#include <mutex>

namespace vistrelle::utils {

namespace {

std::mutex mutex;
std::condition_variable changed;
uint64_t requests = 0;

}  // namespace

void RequestThumbnails() {
  {
    std::lock_guard lock(mutex);
    ++requests;
  }
  changed.notify_all();
}

uint64_t ThumbnailRequestCount() {
  std::lock_guard lock(mutex);
  return requests;
}

uint64_t WaitForThumbnailRequest(uint64_t seen, const std::function<bool()>& stop) {
  std::unique_lock lock(mutex);
  changed.wait(lock, [&] { return requests != seen || stop(); });
  return requests;
}

void WakeThumbnailWaiters() {
  // Taking the lock orders the waker's change of `stop` before the waiter's next look at it.
  { std::lock_guard lock(mutex); }
  changed.notify_all();
}

}  // namespace vistrelle::utils
