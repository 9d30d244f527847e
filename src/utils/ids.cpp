#include "utils/ids.hpp"

#include <openssl/evp.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fmt/format.h>

#include "http/abandon.hpp"

namespace vistrelle::utils {

std::string GenerateID() {
  unsigned char bytes[kIDLength];
  size_t filled = 0;
  while (filled < sizeof bytes) {
    const ssize_t got = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw http::RequestAbandoned(
          fmt::format("reading the random source failed: {}", std::strerror(errno)));
    }
    filled += static_cast<size_t>(got);
  }
  std::string id(kIDLength, '\0');
  // 256 is a multiple of 64, so the low six bits of a uniform byte are uniform too.
  for (size_t i = 0; i < kIDLength; ++i) id[i] = kIDAlphabet[bytes[i] & 63];
  return id;
}

std::string CalcurateSHA1Hash(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // Fails only when libcrypto itself is broken (no SHA-1 in the default provider).
  if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha1(), nullptr) != 1) {
    throw std::runtime_error("SHA-1 is not available from libcrypto");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex(length * 2, '\0');
  for (unsigned int i = 0; i < length; ++i) {
    hex[2 * i] = kHex[digest[i] >> 4];
    hex[2 * i + 1] = kHex[digest[i] & 15];
  }
  return hex;
}

}  // namespace vistrelle::utils
