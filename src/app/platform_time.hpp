#pragma once

// Local time: the log lines' time and the local zone.

#include <cstdint>
#include <string>

namespace vistrelle::app {

// "YYYY/MM/DD HH:MM:SS" in local time, the prefix of the program's log lines.
std::string LogTimestamp();

// The local zone at a moment: its offset east of UTC and its abbreviation (empty when the system
// has none).
struct LocalZone {
  int32_t offsetSeconds = 0;
  std::string abbreviation;
};
LocalZone LocalZoneAt(int64_t unixSeconds);

}  // namespace vistrelle::app
