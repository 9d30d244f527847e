#pragma once

// Helpers shared by the fuzz targets: base64, splitting one input into several fields, and a
// scratch directory that lives as long as the fuzzing process.

#include <openssl/evp.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vistrelle::fuzz {

// Standard padded base64, as a browser's data URL carries it.
inline std::string Base64(const uint8_t* data, size_t size) {
  std::string out(4 * ((size + 2) / 3) + 1, '\0');
  const int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
  out.resize(static_cast<size_t>(n));
  return out;
}

inline std::string_view AsText(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The input cut at each newline into at least `count` fields (missing ones empty), so one input
// can carry a header value, a method and a path at once.
inline std::vector<std::string_view> Fields(std::string_view input, size_t count) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  while (fields.size() + 1 < count) {
    const size_t end = input.find('\n', start);
    if (end == std::string_view::npos) break;
    fields.push_back(input.substr(start, end - start));
    start = end + 1;
  }
  fields.push_back(start <= input.size() ? input.substr(start) : std::string_view());
  fields.resize(count);
  return fields;
}

// A fresh directory under $TMPDIR, removed when the process ends normally.
inline const std::filesystem::path& ScratchDirectory() {
  static const std::filesystem::path dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "vistrelle-fuzz-XXXXXX");
    if (!mkdtemp(pattern.data())) std::abort();
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(ScratchDirectory(), ignored);
    });
    return std::filesystem::path(pattern);
  }();
  return dir;
}

}  // namespace vistrelle::fuzz
