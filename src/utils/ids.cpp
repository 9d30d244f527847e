#include "utils/ids.hpp"

#include <stdexcept>

#include "app/platform_crypto.hpp"

namespace vistrelle::utils {

std::string GenerateID() {
  unsigned char bytes[kIDLength];
  if (!app::FillRandom(bytes, sizeof bytes)) {
    throw std::runtime_error("reading the random source failed");
  }
  std::string id(kIDLength, '\0');
  // 256 is a multiple of 64, so the low six bits of a uniform byte are uniform too.
  for (size_t i = 0; i < kIDLength; ++i) id[i] = kIDAlphabet[bytes[i] & 63];
  return id;
}

std::string CalcurateSHA1Hash(std::string_view text) {
  const auto digest = app::SHA1Digest(text);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex(digest.size() * 2, '\0');
  for (size_t i = 0; i < digest.size(); ++i) {
    hex[2 * i] = kHex[digest[i] >> 4];
    hex[2 * i + 1] = kHex[digest[i] & 15];
  }
  return hex;
}

}  // namespace vistrelle::utils
