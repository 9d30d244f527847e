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

  // Work that changes files and records together runs under a hold (ShutdownHold), and the
  // process ends only once every hold is released: a stop never lands between its steps. Once
  // WaitForHolds has begun, a new hold is refused and its work must not start.
  bool TryHold() const;
  void ReleaseHold() const;
  void WaitForHolds() const;

 private:
  std::atomic<bool> cancelled_{false};
  mutable int holds_ = 0;
  mutable bool holdsClosed_ = false;
  mutable std::mutex mutex_;
  mutable std::condition_variable fired_;
};

// Holds the shutdown of `ctx` for as long as it lives, when Held().
class ShutdownHold {
 public:
  explicit ShutdownHold(const Context& ctx) : ctx_(ctx), held_(ctx.TryHold()) {}
  ~ShutdownHold() {
    if (held_) ctx_.ReleaseHold();
  }
  ShutdownHold(const ShutdownHold&) = delete;
  ShutdownHold& operator=(const ShutdownHold&) = delete;

  bool Held() const { return held_; }

 private:
  const Context& ctx_;
  bool held_;
};

}  // namespace vistrelle::app
