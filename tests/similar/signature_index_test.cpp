/*
 * Exercises SignatureIndex, which maps picture identifiers to 64-bit signatures and finds those
 * near a given one. Distance is the count of differing bits, so it runs from 0 to 64. Each test
 * builds its own index, so none depends on what another put in.
 */
#include "similar/signature_index.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vistrelle::similar {
namespace {

std::vector<std::pair<std::string, int>> found(const std::vector<Match>& matches) {
  std::vector<std::pair<std::string, int>> out;
  for (const auto& m : matches) out.emplace_back(m.illustID, m.distance);
  return out;
}

using Found = std::vector<std::pair<std::string, int>>;

TEST(SignatureIndex, findsTheNearestFirstWithinTheDistanceAndLeavesOutTheOneAsked) {
  SignatureIndex index;
  ASSERT_TRUE(index.Put("asked0000000", 0b0000));
  ASSERT_TRUE(index.Put("two000000000", 0b0011));
  ASSERT_TRUE(index.Put("oneB00000000", 0b0100));
  ASSERT_TRUE(index.Put("oneA00000000", 0b1000));
  ASSERT_TRUE(index.Put("far000000000", ~0ULL));
  // 0b0011 differs from 0 in two bits, still within the maximum of 2, while the all-ones entry is
  // 64 away. Equal distances are ordered by identifier: oneA comes first though it was put in
  // after oneB.
  EXPECT_EQ(found(index.Nearest(0, 2, 10, "asked0000000")),
            (Found{{"oneA00000000", 1}, {"oneB00000000", 1}, {"two000000000", 2}}));
  // The limit counts what is answered, not the one left out.
  EXPECT_EQ(found(index.Nearest(0, 2, 2, "asked0000000")),
            (Found{{"oneA00000000", 1}, {"oneB00000000", 1}}));
  EXPECT_EQ(found(index.Nearest(0, 0, 10)), (Found{{"asked0000000", 0}}));
}

TEST(SignatureIndex, findEachAnswersEveryIdentifierInItsOrderAsFindDoes) {
  SignatureIndex index;
  ASSERT_TRUE(index.Put("first0000000", 5));
  ASSERT_TRUE(index.Put("second000000", 7));
  const std::vector<std::string> asked{"second000000", "absent000000", "first0000000", "not an id",
                                       "second000000"};
  const auto each = index.FindEach(asked);
  ASSERT_EQ(each.size(), asked.size());
  for (size_t i = 0; i < asked.size(); ++i) EXPECT_EQ(each[i], index.Find(asked[i])) << asked[i];
  EXPECT_EQ(each[0], std::optional<utils::ImageSignature>(7));
}

TEST(SignatureIndex, aNewSignatureReplacesTheOldAndARemovedOneIsGoneAtOnce) {
  SignatureIndex index;
  ASSERT_TRUE(index.Put("first0000000", 0));
  ASSERT_TRUE(index.Put("second000000", 1));
  ASSERT_TRUE(index.Put("third0000000", 3));
  ASSERT_TRUE(index.Put("first0000000", ~0ULL));
  EXPECT_EQ(index.Size(), 3u);
  EXPECT_TRUE(index.Remove("second000000"));
  EXPECT_FALSE(index.Remove("second000000"));
  // The signature 3 has two bits set, hence distance 2; the replaced one is now all ones, and a
  // maximum of 64 still takes it in.
  EXPECT_EQ(found(index.Nearest(0, 64, 10)), (Found{{"third0000000", 2}, {"first0000000", 64}}));
}

TEST(SignatureIndex, takesOnlyIdentifiersOfTheProgramsOwnForm) {
  SignatureIndex index;
  // The last one has the right twelve characters but a slash among them.
  for (const char* id : {"", "short", "thirteen00000", "twelve/00000"}) {
    EXPECT_FALSE(index.Put(id, 0)) << id;
    EXPECT_FALSE(index.Remove(id)) << id;
  }
  EXPECT_EQ(index.Size(), 0u);
}

}  // namespace
}  // namespace vistrelle::similar
