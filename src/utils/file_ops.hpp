#pragma once

// File helpers shared by backups, exports and imports.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace vistrelle::utils {

// A hard link when the file system allows one (no space is spent on a file that never changes
// in place), otherwise a copy. Fails with no_such_file_or_directory when `from` is missing.
bool LinkOrCopy(const std::filesystem::path& from, const std::filesystem::path& to,
                std::error_code& error);

std::optional<std::string> ReadWholeFile(const std::filesystem::path& path);

// "2026-12-16_14-40-34" in local time: sorts like the times it names and is a valid file name on
// every system (no colons).
std::string TimeName(std::chrono::system_clock::time_point now);
// The time a TimeName names, or nothing when `name` does not begin with one.
std::optional<std::chrono::system_clock::time_point> ParseTimeName(const std::string& name);

// The instant as RFC 3339 in the local zone: "2026-12-16T14:40:34.5+09:00".
std::string LocalRFC3339(std::chrono::system_clock::time_point now);

// A folder name from outside that stays inside its parent: letters, digits, "-", "_" and "."
// (never "." or ".." alone, never starting with "."), at most 128 characters.
bool IsPlainName(std::string_view name);

// The folder `parent`/`base`, or with "-2", "-3"... appended when taken.
std::string FreeName(const std::filesystem::path& parent, const std::string& base);

}  // namespace vistrelle::utils
