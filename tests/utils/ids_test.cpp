/*
 * Checks the random identifiers statistically and the SHA-1 function against fixed digests. For
 * identifiers, a large sample must use the whole alphabet in each position without repeating
 * itself, and the alphabet's order is pinned separately. For hashes, the input must be taken byte
 * for byte, with no trimming or case folding.
 */
#include "utils/ids.hpp"

#include <gtest/gtest.h>

#include <array>
#include <bitset>
#include <set>

namespace vistrelle::utils {
namespace {

TEST(GenerateID, UsesEveryCharacterOfTheAlphabetInEveryPosition) {
  // 20000 identifiers: the chance that one of the 64 characters is missing from one of the 12
  // positions is about 12 * 64 * (63/64)^20000, far below anything observable.
  std::array<std::bitset<64>, kIDLength> seen;
  std::set<std::string> distinct;
  for (int i = 0; i < 20000; ++i) {
    const std::string id = GenerateID();
    // Fatal, because a longer identifier would index past the end of seen below.
    ASSERT_EQ(id.size(), kIDLength);
    for (size_t p = 0; p < id.size(); ++p) {
      const size_t index = kIDAlphabet.find(id[p]);
      ASSERT_NE(index, std::string_view::npos) << id;
      seen[p].set(index);
    }
    distinct.insert(id);
  }
  for (size_t p = 0; p < kIDLength; ++p) EXPECT_TRUE(seen[p].all()) << "position " << p;
  // Twelve characters out of 64 allow 2^72 identifiers, so with uniform choice a repeat among
  // 20000 is practically impossible.
  EXPECT_EQ(distinct.size(), 20000u);
}

TEST(GenerateID, AlphabetIsTheDocumentedOrder) {
  EXPECT_EQ(kIDAlphabet.size(), 64u);
  EXPECT_EQ(kIDAlphabet[0], '_');
  EXPECT_EQ(kIDAlphabet[1], '-');
  EXPECT_EQ(kIDAlphabet.substr(2, 10), "0123456789");
  // The ten digits fill indices 2 to 11, so the lower-case letters start at 12 and, 26 later, the
  // upper-case ones at 38.
  EXPECT_EQ(kIDAlphabet[12], 'a');
  EXPECT_EQ(kIDAlphabet[38], 'A');
}

TEST(CalcurateSHA1Hash, MatchesKnownVectors) {
  EXPECT_EQ(CalcurateSHA1Hash(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(CalcurateSHA1Hash("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  // 56 bytes plus SHA-1's marker byte and 8-byte length make 65, one more than a block, so the
  // padding spills into a second block.
  EXPECT_EQ(CalcurateSHA1Hash("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
  EXPECT_EQ(CalcurateSHA1Hash(std::string(1000000, 'a')),
            "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
  // Bytes taken as they are: UTF-8 and an embedded NUL.
  EXPECT_EQ(CalcurateSHA1Hash("イラスト"), "1232a9d8485ff890d10e57edb094cd7e2fab56fd");
  // The explicit length keeps the bytes after the NUL; built from the bare literal, the string
  // would end at "a" and equal the other side.
  EXPECT_NE(CalcurateSHA1Hash(std::string("a\0b", 3)), CalcurateSHA1Hash("a"));
}

TEST(CalcurateSHA1Hash, CaseAndSurroundingBlanksMatter) {
  EXPECT_NE(CalcurateSHA1Hash("abc"), CalcurateSHA1Hash("ABC"));
  EXPECT_NE(CalcurateSHA1Hash("abc"), CalcurateSHA1Hash(" abc"));
  EXPECT_NE(CalcurateSHA1Hash("abc"), CalcurateSHA1Hash("abc\n"));
}

}  // namespace
}  // namespace vistrelle::utils
