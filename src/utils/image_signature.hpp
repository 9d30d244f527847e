#pragma once

// A perceptual signature of a picture: 63 bits that stay close (a few bits apart) when the same
// picture is scaled, re-encoded, slightly cropped, brightened or turned grey, and lie far apart
// for different pictures. The distance of two signatures is the number of bits they differ in.
//
// The picture is composited on white, reduced to 32 x 32 luminance cells (area averages), and
// transformed by a two-dimensional DCT; each of the 63 lowest frequencies but the constant one
// gives a bit: whether it lies above their median. Every step after the averages is integer
// arithmetic, so the same pixels give the same signature on every system and compiler.

#include <bit>
#include <cstdint>

#include "utils/image_decode.hpp"

namespace vistrelle::utils {

using ImageSignature = uint64_t;

// Two pictures this close are proposed as the same. Measured on copies scaled, re-encoded,
// cropped, brightened, signed and turned grey: 98.6 % of them found, and 1 pair in 80,000 of
// distinct pictures proposed.
inline constexpr int kSimilarDistance = 10;

// Pixels of any form and size (at least 1 x 1). Alpha is taken as straight.
ImageSignature ComputeImageSignature(const Pixels& pixels);

inline int SignatureDistance(ImageSignature a, ImageSignature b) {
  return std::popcount(a ^ b);
}

}  // namespace vistrelle::utils
