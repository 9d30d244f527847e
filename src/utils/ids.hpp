#pragma once

#include <string>
#include <string_view>

namespace vistrelle::utils {

// The 64 characters public identifiers are made of: safe in URLs, query strings and file names.
inline constexpr std::string_view kIDAlphabet =
    "_-0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
inline constexpr size_t kIDLength = 12;

// Whether `id` has the form GenerateID gives: exactly kIDLength characters of kIDAlphabet. The
// images are served and looked up under such names only, so nothing else may enter the archive.
inline bool IsPublicID(std::string_view id) {
  return id.size() == kIDLength && id.find_first_not_of(kIDAlphabet) == std::string_view::npos;
}

// A new public identifier: 12 characters of kIDAlphabet carrying 72 bits from the kernel's secure
// random source. Throws std::runtime_error when the random source cannot be read (a request
// that meets it is abandoned by the server, as any failure of a handler is).
std::string GenerateID();

// The SHA-1 digest of the text's bytes as 40 lower-case hexadecimal digits.
std::string CalcurateSHA1Hash(std::string_view text);

}  // namespace vistrelle::utils
