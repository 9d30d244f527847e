// The log lines' time prefix reads the same on both systems (MinGW-w64 has localtime_r too), so
// it lives beside the platform layer rather than in each of its two sides.

#include <ctime>

#include "app/platform_time.hpp"

namespace vistrelle::app {

std::string LogTimestamp() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y/%m/%d %H:%M:%S", &local);
  return buffer;
}

}  // namespace vistrelle::app
