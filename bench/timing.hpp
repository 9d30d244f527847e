#pragma once

// The benchmarks' clock and the one unit their tables print times in.

#include <chrono>

namespace vistrelle::bench {

using Clock = std::chrono::steady_clock;

inline double millis(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace vistrelle::bench
