#pragma once

// The one export or import that may run at a time, and its progress.

#include <mutex>
#include <string_view>

#include "utils/progress.hpp"

namespace vistrelle::utils {

ProgressBoard& TransferProgress();

// Holds the right to run an export or import while it lives, and shows it as running.
class TransferRun {
 public:
  explicit TransferRun(std::string_view kind);
  ~TransferRun();
  TransferRun(const TransferRun&) = delete;
  TransferRun& operator=(const TransferRun&) = delete;
  // False when another export or import holds the right: nothing may be done then.
  bool Owned() const { return lock_.owns_lock(); }

 private:
  std::unique_lock<std::mutex> lock_;
};

}  // namespace vistrelle::utils
