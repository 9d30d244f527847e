/*
 * Replaces files through a temporary neighbour and sweeps up neighbours left behind.
 * TemporaryNameTemplate builds the name and IsTemporaryFileName recognises the same shape, so the
 * two must change together, or RemoveTemporaryFiles would miss leftovers or delete other files.
 */
#include "utils/temporary_files.hpp"

#include <algorithm>
#include <system_error>

#include "app/platform_files.hpp"

namespace vistrelle::utils {

namespace {

constexpr std::string_view kRandomSuffix = "XXXXXX";

bool isSuffixCharacter(char c) {
  // mkostemp fills the suffix with letters and digits only.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

std::expected<void, std::string> WriteFileAtomically(const std::filesystem::path& target,
                                                     const uint8_t* bytes, size_t size) {
  auto written = app::WriteFileAtomically(target, TemporaryNameTemplate(target), bytes, size);
  if (!written) return written;
  // A bare file name has an empty parent path, which names no folder to flush, so "." stands in
  // for it.
  const std::filesystem::path folder =
      target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  // The rename has already happened here, so an error from this step does not mean the old content
  // is still in place.
  if (!app::SyncToDisk(folder)) {
    return std::unexpected("flushing the folder of " + target.string() + " failed");
  }
  return {};
}

std::string TemporaryNameTemplate(const std::filesystem::path& target) {
  return (target.parent_path() /
          ("." + target.filename().string() + "." + std::string(kRandomSuffix)))
      .string();
}

bool IsTemporaryFileName(std::string_view name) {
  // "." + a name of at least one character + "." + the suffix.
  constexpr size_t kShortest = 1 + 1 + 1 + kRandomSuffix.size();
  if (name.size() < kShortest || !name.starts_with('.')) return false;
  // For ".a.webp.Ab12Cd" the suffix is "Ab12Cd" and the character before it is a dot, so it
  // matches; ".thumbnail" has "u" there and does not.
  const std::string_view suffix = name.substr(name.size() - kRandomSuffix.size());
  return name[name.size() - kRandomSuffix.size() - 1] == '.' &&
         std::all_of(suffix.begin(), suffix.end(), isSuffixCharacter);
}

void RemoveTemporaryFiles(const std::filesystem::path& directory) {
  std::error_code error;
  // With the error code, a directory that cannot be opened yields an empty loop instead of an
  // exception.
  for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
    std::error_code ignored;  // a file that cannot be removed now is tried again next start
    if (entry.is_regular_file(ignored) && IsTemporaryFileName(entry.path().filename().string())) {
      std::filesystem::remove(entry.path(), ignored);
    }
  }
}

}  // namespace vistrelle::utils
