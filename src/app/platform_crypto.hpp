#pragma once

// The system's cryptographic services: random bytes and the SHA-1 digest.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vistrelle::app {

// Fills `size` bytes from the system's cryptographically secure random source; false when it
// cannot be read.
bool FillRandom(void* bytes, size_t size);

std::array<uint8_t, 20> SHA1Digest(std::string_view data);

}  // namespace vistrelle::app
