#pragma once

// Time values of the store: a wall-clock instant with nanoseconds, the zone it is shown in, and,
// for readings of the system clock, the monotonic offset since the process started.
//
// In the database a time is text in the driver's form,
//   2026-12-16 18:28:54.1234 +0900 JST m=+0.012345678
// (fraction without trailing zeros, the " m=" suffix only for clock readings), so that database
// files written by earlier versions of the program stay readable both ways. JSON carries RFC 3339.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/json.hpp"
#include "store/error.hpp"

namespace vistrelle::store {

class Time {
 public:
  // The zero time: 0001-01-01 00:00:00 UTC.
  Time();

  // The current time in the local zone, with a monotonic reading.
  static Time Now();
  // The instant `unixSeconds` + `nanos` shown in a zone `offsetSeconds` east of UTC named `zone`.
  static Time FromUnix(int64_t unixSeconds, int32_t nanos, int32_t offsetSeconds = 0,
                       std::string zone = "UTC");
  // The same instant shown in the machine's local zone.
  static Time Local(int64_t unixSeconds, int32_t nanos);

  int64_t UnixSeconds() const { return seconds_; }
  int32_t Nanoseconds() const { return nanos_; }
  int32_t OffsetSeconds() const { return offset_; }
  const std::string& Zone() const { return zone_; }
  bool HasMonotonic() const { return monotonic_.has_value(); }
  // Nanoseconds between the process start and this clock reading, when it is one.
  std::optional<int64_t> Monotonic() const { return monotonic_; }
  bool IsZero() const;

  // Same instant, whatever the zone and monotonic reading.
  bool Equal(const Time& other) const {
    return seconds_ == other.seconds_ && nanos_ == other.nanos_;
  }
  bool Before(const Time& other) const {
    return seconds_ < other.seconds_ || (seconds_ == other.seconds_ && nanos_ < other.nanos_);
  }
  // The value without its monotonic reading (what survives a round trip through the database).
  Time StripMonotonic() const;

  friend bool operator==(const Time&, const Time&) = default;

 private:
  int64_t seconds_ = 0;  // since 1970-01-01 UTC
  int32_t nanos_ = 0;
  int32_t offset_ = 0;
  std::string zone_ = "UTC";
  std::optional<int64_t> monotonic_;  // nanoseconds since the process started
};

// "2026-12-16 18:28:54.1234 +0900 JST m=+0.012345678"
std::string FormatDriverTime(const Time& t);
// Reads the driver form, ignoring everything from " m=" on; also accepts the plainer forms
// "2006-01-02 15:04:05.999999999-07:00", "2006-01-02T15:04:05Z" and "2006-01-02 15:04:05" (UTC).
Result<Time> ParseDriverTime(std::string_view text);
// RFC 3339 with the fraction of a second when not zero (trailing zeros dropped), and the offset
// ("Z" for UTC): "2026-12-16T18:28:54.1234+09:00".
std::string FormatRFC3339(const Time& t);
// The same, appended to `out` (nothing allocated when it has room).
void AppendRFC3339(std::string& out, const Time& t);
// "Mon Jan _2 15:04:05 2006", in the value's own zone.
std::string FormatANSIC(const Time& t);

void WriteJSON(json::Writer& w, const Time& t);

}  // namespace vistrelle::store
