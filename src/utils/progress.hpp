#pragma once

#include <boost/describe.hpp>

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace vistrelle::utils {

// Where a long piece of work stands, for the client to show while it runs.
struct WorkProgress {
  bool running = false;
  std::string kind;   // what runs: "manual", "daily", "export", "import"...
  std::string phase;  // the step it is in: "database", "images", "verify"...
  int64_t done = 0;
  int64_t total = 0;
};
BOOST_DESCRIBE_STRUCT(WorkProgress, (), (running, kind, phase, done, total))

// The progress of one kind of work, written by the thread doing it and read by the requests that
// ask for it.
class ProgressBoard {
 public:
  void Begin(std::string_view kind) {
    std::lock_guard lock(mutex_);
    progress_ = WorkProgress{true, std::string(kind), "", 0, 0};
  }
  void Set(std::string_view phase, int64_t done, int64_t total) {
    std::lock_guard lock(mutex_);
    progress_.phase = phase;
    progress_.done = done;
    progress_.total = total;
  }
  void End() {
    std::lock_guard lock(mutex_);
    progress_ = WorkProgress{};
  }
  WorkProgress Snapshot() const {
    std::lock_guard lock(mutex_);
    return progress_;
  }

 private:
  mutable std::mutex mutex_;
  WorkProgress progress_;
};

}  // namespace vistrelle::utils
