#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace vistrelle::app {

// The application context: a cancellation signal that fires once, at the first SIGINT or SIGTERM.
// Handlers pass it to their store operations so work still running at shutdown stops.
class Context {
 public:
  bool Cancelled() const { return cancelled_.load(std::memory_order_acquire); }

  // Fires the signal; later calls do nothing.
  void Cancel();

  // Blocks until the signal has fired.
  void Wait() const;

  // A context that never fires, for work that must not be interrupted (the schema step).
  static const Context& Background();

 private:
  std::atomic<bool> cancelled_{false};
  mutable std::mutex mutex_;
  mutable std::condition_variable fired_;
};

}  // namespace vistrelle::app
