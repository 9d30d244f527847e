/*
 * Cancellation and the hold count share one mutex and one condition variable, so each change wakes
 * all waiters to re-check.
 */
#include "app/context.hpp"

namespace vistrelle::app {

void Context::Cancel() {
  {
    // Storing under the lock keeps Wait from missing the wake-up between its check and its sleep.
    std::lock_guard lock(mutex_);
    cancelled_.store(true, std::memory_order_release);
  }
  fired_.notify_all();
}

void Context::Wait() const {
  std::unique_lock lock(mutex_);
  fired_.wait(lock, [this] { return Cancelled(); });
}

bool Context::TryHold() const {
  std::lock_guard lock(mutex_);
  if (holdsClosed_) return false;
  ++holds_;
  return true;
}

void Context::ReleaseHold() const {
  {
    std::lock_guard lock(mutex_);
    --holds_;
  }
  fired_.notify_all();
}

void Context::WaitForHolds() const {
  std::unique_lock lock(mutex_);
  holdsClosed_ = true;
  fired_.wait(lock, [this] { return holds_ == 0; });
}

const Context& Context::Background() {
  static const Context background;
  return background;
}

}  // namespace vistrelle::app
