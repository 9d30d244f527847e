/*
 * Stateless helpers that place, read and name files; the naming ones share one local-time pattern,
 * so a name written by TimeName reads back through ParseTimeName to the whole second.
 */
#include "utils/file_ops.hpp"

#include <algorithm>
#include <ctime>
#include <fstream>
#include <iomanip>
#include <sstream>

#include <fmt/format.h>

#include "store/time.hpp"

namespace fs = std::filesystem;

namespace vistrelle::utils {

namespace {

// The names of backups and exports: "2026-12-16_14-40-34", local time.
constexpr const char* kTimeNameFormat = "%Y-%m-%d_%H-%M-%S";

}  // namespace

bool LinkOrCopy(const fs::path& from, const fs::path& to, std::error_code& error) {
  fs::create_hard_link(from, to, error);
  if (!error) return true;
  // Copying would fail on a missing path too, so this error is kept for the caller; other link
  // failures, such as a different file system or an existing `to`, go on to the copy.
  if (error == std::errc::no_such_file_or_directory) return false;
  return fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
}

std::optional<std::string> ReadWholeFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  // An empty file sets only the fail state of `text`, so the result is an empty string, not
  // nullopt.
  text << in.rdbuf();
  return text.str();
}

std::string TimeName(std::chrono::system_clock::time_point now) {
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&t, &local);
  char text[32];
  std::strftime(text, sizeof text, kTimeNameFormat, &local);
  return text;
}

std::optional<std::chrono::system_clock::time_point> ParseTimeName(const std::string& name) {
  std::tm local{};
  std::istringstream text(name);
  // Parsing stops after the seconds, so a suffix from FreeName is ignored: "2026-12-16_14-40-34-2"
  // still parses.
  text >> std::get_time(&local, kTimeNameFormat);
  if (text.fail()) return std::nullopt;
  // Lets mktime work out daylight saving; the zero left by initialisation would shift summer
  // times.
  local.tm_isdst = -1;
  const std::time_t t = std::mktime(&local);
  if (t == -1) return std::nullopt;
  return std::chrono::system_clock::from_time_t(t);
}

std::string LocalRFC3339(std::chrono::system_clock::time_point now) {
  const auto since = now.time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds);
  return store::FormatRFC3339(
      store::Time::Local(seconds.count(), static_cast<int32_t>(nanos.count())));
}

bool IsPlainName(std::string_view name) {
  return !name.empty() && name.size() <= 128 && name.front() != '.' &&
         std::all_of(name.begin(), name.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                  c == '-' || c == '_' || c == '.';
         });
}

std::string FreeName(const fs::path& parent, const std::string& base) {
  std::string name = base;
  // The first gap is taken: with "a" and "a-3" present, the result is "a-2".
  for (int n = 2; fs::exists(parent / name); ++n) name = fmt::format("{}-{}", base, n);
  return name;
}

}  // namespace vistrelle::utils
