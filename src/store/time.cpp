#include "store/time.hpp"

#include <charconv>
#include <chrono>
#include <cstring>
#include <ctime>

#include <fmt/format.h>

#include "app/platform_time.hpp"
#include "store/text.hpp"

namespace vistrelle::store {

namespace {

using namespace std::chrono;

// Seconds from 0001-01-01 to 1970-01-01 UTC: the zero time.
constexpr int64_t kZeroUnix = -62135596800;

// The monotonic clock reading at load time; clock readings carry their distance from it.
const steady_clock::time_point kProcessStart = steady_clock::now();

struct Civil {
  int year;
  unsigned month, day, hour, minute, second, weekday;
};

Civil ToCivil(int64_t localSeconds) {
  int64_t days = localSeconds / 86400;
  int64_t rest = localSeconds % 86400;
  if (rest < 0) {
    rest += 86400;
    days -= 1;
  }
  sys_days d{std::chrono::days{days}};
  year_month_day ymd{d};
  weekday wd{d};
  return {int(ymd.year()),       unsigned(ymd.month()),      unsigned(ymd.day()),
          unsigned(rest / 3600), unsigned(rest % 3600 / 60), unsigned(rest % 60),
          wd.c_encoding()};
}

std::optional<int64_t> FromCivil(int y, unsigned mo, unsigned d, unsigned h, unsigned mi,
                                 unsigned s) {
  year_month_day ymd{year{y}, month{mo}, day{d}};
  if (!ymd.ok() || h > 23 || mi > 59 || s > 60) return std::nullopt;
  int64_t days = sys_days{ymd}.time_since_epoch().count();
  return days * 86400 + h * 3600 + mi * 60 + s;
}

// `v` (0 <= v < 10^width) in exactly `width` digits.
void appendDigits(std::string& out, unsigned v, int width) {
  char digits[10];
  for (int i = width - 1; i >= 0; --i, v /= 10) digits[i] = static_cast<char>('0' + v % 10);
  out.append(digits, static_cast<size_t>(width));
}

// ".1234" for 123400000 ns; nothing when zero.
void appendFraction(std::string& out, int32_t nanos) {
  if (nanos == 0) return;
  if (nanos < 0 || nanos >= 1'000'000'000) {
    // Not a value a parsed or current time has; shown as it always was.
    std::string digits = fmt::format("{:09d}", nanos);
    while (digits.back() == '0') digits.pop_back();
    out += "." + digits;
    return;
  }
  int width = 9;
  while (nanos % 10 == 0) {
    nanos /= 10;
    --width;
  }
  out += '.';
  appendDigits(out, static_cast<unsigned>(nanos), width);
}

// "2006-01-02 15:04:05.999" with `separator` between date and time, appended to `out`. Written by
// hand rather than formatted: a tag list writes tens of thousands of them.
void appendDateTime(std::string& out, const Time& t, char separator) {
  Civil c = ToCivil(t.UnixSeconds() + t.OffsetSeconds());
  if (c.year >= 0 && c.year <= 9999) {
    appendDigits(out, static_cast<unsigned>(c.year), 4);
  } else {
    out += fmt::format("{:04d}", c.year);
  }
  out += '-';
  appendDigits(out, c.month, 2);
  out += '-';
  appendDigits(out, c.day, 2);
  out += separator;
  appendDigits(out, c.hour, 2);
  out += ':';
  appendDigits(out, c.minute, 2);
  out += ':';
  appendDigits(out, c.second, 2);
  appendFraction(out, t.Nanoseconds());
}

// "+0900", or "+09:00" with `colon`, appended to `out`.
void appendOffset(std::string& out, int32_t offset, bool colon) {
  const int64_t abs = offset < 0 ? -int64_t{offset} : offset;
  out += offset < 0 ? '-' : '+';
  if (abs / 3600 < 100) {
    appendDigits(out, static_cast<unsigned>(abs / 3600), 2);
  } else {
    out += std::to_string(abs / 3600);
  }
  if (colon) out += ':';
  appendDigits(out, static_cast<unsigned>(abs % 3600 / 60), 2);
}

std::string Offset(int32_t offset, bool colon) {
  std::string out;
  appendOffset(out, offset, colon);
  return out;
}

// A little cursor over the text being parsed.
struct Scanner {
  std::string_view s;
  bool Digits(size_t n, unsigned& out) {
    if (s.size() < n) return false;
    unsigned v = 0;
    for (size_t i = 0; i < n; ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      v = v * 10 + unsigned(s[i] - '0');
    }
    out = v;
    s.remove_prefix(n);
    return true;
  }
  bool Char(char c) {
    if (s.empty() || s.front() != c) return false;
    s.remove_prefix(1);
    return true;
  }
};

}  // namespace

Time::Time() : seconds_(kZeroUnix) {}

Time Time::FromUnix(int64_t unixSeconds, int32_t nanos, int32_t offsetSeconds, std::string zone) {
  Time t;
  t.seconds_ = unixSeconds;
  t.nanos_ = nanos;
  t.offset_ = offsetSeconds;
  t.zone_ = std::move(zone);
  return t;
}

Time Time::Local(int64_t unixSeconds, int32_t nanos) {
  app::LocalZone zone = app::LocalZoneAt(unixSeconds);
  return FromUnix(unixSeconds, nanos, zone.offsetSeconds, std::move(zone.abbreviation));
}

Time Time::Now() {
  auto now = system_clock::now();
  auto ns = duration_cast<nanoseconds>(now.time_since_epoch()).count();
  int64_t secs = ns / 1'000'000'000;
  int32_t nanos = static_cast<int32_t>(ns % 1'000'000'000);
  if (nanos < 0) {
    nanos += 1'000'000'000;
    secs -= 1;
  }
  Time t = Local(secs, nanos);
  t.monotonic_ = duration_cast<nanoseconds>(steady_clock::now() - kProcessStart).count();
  return t;
}

bool Time::IsZero() const {
  return seconds_ == kZeroUnix && nanos_ == 0;
}

Time Time::StripMonotonic() const {
  Time t = *this;
  t.monotonic_.reset();
  return t;
}

std::string FormatDriverTime(const Time& t) {
  std::string out;
  out.reserve(40);
  appendDateTime(out, t, ' ');
  out += ' ';
  appendOffset(out, t.OffsetSeconds(), false);
  out += ' ';
  if (t.Zone().empty()) {
    appendOffset(out, t.OffsetSeconds(), false);
  } else {
    out += t.Zone();
  }
  if (auto mono = t.Monotonic()) {
    int64_t v = *mono;
    char sign = v < 0 ? '-' : '+';
    if (v < 0) v = -v;
    out += fmt::format(" m={}{}.{:09d}", sign, v / 1'000'000'000, v % 1'000'000'000);
  }
  return out;
}

namespace {

// A time as readWrittenForm found it.
struct WrittenForm {
  int64_t unixSeconds = 0;
  int32_t nanos = 0;
  int32_t offset = 0;
  std::string_view zone;
};

// The form the program writes, read at fixed places: "2006-01-02 15:04:05[.999999999] -0700 MST"
// with a one-word zone name at the end or before " m=". False for any other text, which the
// general reading below then takes: this only spares the records of a list the scanner's steps
// (a page of records reads tens of these), and reads each text it takes exactly as that does.
bool readWrittenForm(std::string_view s, WrittenForm& out) {
  const char* p = s.data();
  const size_t size = s.size();
  auto digit = [p](size_t i) { return unsigned(static_cast<unsigned char>(p[i])) - unsigned{'0'}; };
  auto two = [&](size_t i, unsigned& v) {
    const unsigned a = digit(i), b = digit(i + 1);
    v = a * 10 + b;
    return a <= 9 && b <= 9;
  };
  // The shortest text taken: no fraction, a one-letter zone name.
  if (size < 27 || p[4] != '-' || p[7] != '-' || p[10] != ' ' || p[13] != ':' || p[16] != ':') {
    return false;
  }
  unsigned century = 0, y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
  if (!two(0, century) || !two(2, y) || !two(5, mo) || !two(8, d) || !two(11, h) || !two(14, mi) ||
      !two(17, sec)) {
    return false;
  }
  size_t at = 19;
  unsigned nanos = 0;
  if (p[at] == '.') {
    size_t n = 0;
    for (; at + 1 + n < size && n <= 9 && digit(at + 1 + n) <= 9; ++n) {
      nanos = nanos * 10 + digit(at + 1 + n);
    }
    if (n == 0 || n > 9) return false;
    for (size_t i = n; i < 9; ++i) nanos *= 10;
    at += 1 + n;
  }
  // " +0900 " and at least one letter of the name.
  unsigned oh = 0, om = 0;
  if (size < at + 8 || p[at] != ' ' || (p[at + 1] != '+' && p[at + 1] != '-') || p[at + 6] != ' ' ||
      !two(at + 2, oh) || !two(at + 4, om) || oh > 24 || om > 59) {
    return false;
  }
  const char* zone = p + at + 7;
  const char* end = p + size;
  const auto* space = static_cast<const char*>(std::memchr(zone, ' ', size_t(end - zone)));
  const char* zoneEnd = space != nullptr ? space : end;
  // A name that is really the clock suffix, or anything after the name but the suffix, is left
  // to the general reading.
  if (zoneEnd == zone || (zoneEnd - zone >= 2 && zone[0] == 'm' && zone[1] == '=') ||
      (space != nullptr && !(end - space >= 3 && space[1] == 'm' && space[2] == '='))) {
    return false;
  }
  auto local = FromCivil(static_cast<int>(century * 100 + y), mo, d, h, mi, sec);
  if (!local) return false;
  out.offset = static_cast<int32_t>(oh * 3600 + om * 60) * (p[at + 1] == '-' ? -1 : 1);
  out.unixSeconds = *local - out.offset;
  out.nanos = static_cast<int32_t>(nanos);
  out.zone = {zone, size_t(zoneEnd - zone)};
  return true;
}

// Every form ParseDriverTime takes, read step by step.
Result<Time> readAnyForm(std::string_view text) {
  auto fail = [&] {
    return std::unexpected(Error::Plain("store: cannot parse time " + detail::QuoteText(text)));
  };
  std::string_view s = text;
  if (auto m = s.find(" m="); m != std::string_view::npos) s = s.substr(0, m);
  Scanner sc{s};
  unsigned y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
  if (!sc.Digits(4, y) || !sc.Char('-') || !sc.Digits(2, mo) || !sc.Char('-') || !sc.Digits(2, d)) {
    return fail();
  }
  int32_t nanos = 0;
  if (!sc.s.empty()) {
    if (!sc.Char(' ') && !sc.Char('T')) return fail();
    if (!sc.Digits(2, h) || !sc.Char(':') || !sc.Digits(2, mi)) return fail();
    if (sc.Char(':')) {
      if (!sc.Digits(2, sec)) return fail();
      if (sc.Char('.')) {
        int digits = 0;
        while (!sc.s.empty() && sc.s.front() >= '0' && sc.s.front() <= '9') {
          if (digits < 9) nanos = nanos * 10 + (sc.s.front() - '0');
          ++digits;
          sc.s.remove_prefix(1);
        }
        if (digits == 0) return fail();
        for (int i = digits; i < 9; ++i) nanos *= 10;
      }
    }
  }
  int32_t offset = 0;
  std::optional<std::string_view> zoneName;  // the name written after the offset
  sc.Char(' ');
  if (sc.Char('Z')) {
  } else if (!sc.s.empty() && (sc.s.front() == '+' || sc.s.front() == '-')) {
    bool negative = sc.s.front() == '-';
    sc.s.remove_prefix(1);
    unsigned oh = 0, om = 0;
    if (!sc.Digits(2, oh)) return fail();
    sc.Char(':');
    if (!sc.Digits(2, om)) return fail();
    // Out-of-range offsets such as "+99:99" would not survive being written back.
    if (oh > 24 || om > 59) return fail();
    offset = static_cast<int32_t>(oh * 3600 + om * 60) * (negative ? -1 : 1);
    if (sc.Char(' ')) {
      zoneName = sc.s;
      sc.s = {};
    }
  }
  if (!sc.s.empty()) return fail();
  auto local = FromCivil(static_cast<int>(y), mo, d, h, mi, sec);
  if (!local) return fail();
  // An offset without a name is named by itself ("+0900"), except UTC's. Made only then: a list
  // of records parses tens of thousands of times.
  std::string zone = zoneName      ? std::string(*zoneName)
                     : offset == 0 ? std::string("UTC")
                                   : Offset(offset, false);
  return Time::FromUnix(*local - offset, nanos, offset, std::move(zone));
}

}  // namespace

Result<Time> ParseDriverTime(std::string_view text) {
  if (WrittenForm f; readWrittenForm(text, f)) {
    return Time::FromUnix(f.unixSeconds, f.nanos, f.offset, std::string(f.zone));
  }
  return readAnyForm(text);
}

void AppendRFC3339(std::string& out, const Time& t) {
  appendDateTime(out, t, 'T');
  if (t.OffsetSeconds() == 0) {
    out += 'Z';
  } else {
    appendOffset(out, t.OffsetSeconds(), true);
  }
}

std::string FormatRFC3339(const Time& t) {
  std::string out;
  out.reserve(40);
  AppendRFC3339(out, t);
  return out;
}

std::string FormatANSIC(const Time& t) {
  static constexpr std::string_view kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  Civil c = ToCivil(t.UnixSeconds() + t.OffsetSeconds());
  return fmt::format("{} {} {:>2} {:02d}:{:02d}:{:02d} {:04d}", kDays[c.weekday],
                     kMonths[c.month - 1], c.day, c.hour, c.minute, c.second, c.year);
}

void WriteJSON(json::Writer& w, const Time& t) {
  w.String(FormatRFC3339(t));
}

}  // namespace vistrelle::store
