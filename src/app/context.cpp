/*
 * Latches a cancellation flag and wakes the threads blocked on it.
 */
#include "app/context.hpp"

namespace vistrelle::app {

void Context::Cancel() {
  {
    // Locked so a waiter between its check and its sleep cannot miss the wake-up.
    std::lock_guard lock(mutex_);
    cancelled_.store(true, std::memory_order_release);
  }
  fired_.notify_all();
}

void Context::Wait() const {
  std::unique_lock lock(mutex_);
  fired_.wait(lock, [this] { return Cancelled(); });
}

const Context& Context::Background() {
  static const Context background;
  return background;
}

}  // namespace vistrelle::app
