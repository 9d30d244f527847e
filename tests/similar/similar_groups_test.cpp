/*
 * Checks FindSimilarGroups against a SignatureIndex filled with made-up ids and signatures. Small
 * hand-picked signatures show chaining and lone entries, random ones are compared with a
 * brute-force grouping of every pair, and a callback test covers progress and early stop.
 */
#include "similar/similar_groups.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace vistrelle::similar {
namespace {

using Groups = std::vector<std::vector<std::string>>;

// Zero padding makes text order equal number order, which the expected groups rely on. The digits
// of n must fit in kIDLength, or the unsigned subtraction wraps.
std::string idOf(size_t n) {
  std::string id = std::to_string(n);
  return std::string(utils::kIDLength - id.size(), '0') + id;
}

TEST(SimilarGroups, joinsChainsAndEqualSignaturesAndLeavesLoneOnesOut) {
  SignatureIndex index;
  index.Put(idOf(1), 0b000000);
  index.Put(idOf(2), 0b000111);  // 3 from the first
  index.Put(idOf(3), 0b111111);  // 3 from the second, 6 from the first: joined through it
  // 63 bits set: 57 away from the third signature and 43 from the fifth, so it joins nothing.
  index.Put(idOf(4), ~0ULL >> 1);
  index.Put(idOf(5), 0xF0F0F0F0F0ULL);
  index.Put(idOf(6), 0xF0F0F0F0F0ULL);
  EXPECT_EQ(FindSimilarGroups(index, 4), (Groups{{idOf(1), idOf(2), idOf(3)}, {idOf(5), idOf(6)}}));
  EXPECT_EQ(FindSimilarGroups(index, 2), (Groups{{idOf(5), idOf(6)}}));
}

// The banded search finds exactly what comparing every pair finds.
TEST(SimilarGroups, findTheGroupsThatComparingEveryPairFinds) {
  std::mt19937_64 random(7);
  SignatureIndex index;
  std::vector<utils::ImageSignature> signatures;
  for (size_t i = 0; i < 3000; ++i) {
    utils::ImageSignature s = random() >> 1;
    // Skipping i = 0 avoids a modulo by zero while there is nothing to copy yet.
    if (i % 5 == 0 && i > 0) {
      // A copy of an earlier one, 0 to 12 bits changed.
      s = signatures[random() % signatures.size()];
      for (int flips = int(random() % 13); flips > 0; --flips) s ^= 1ULL << (random() % 63);
    }
    signatures.push_back(s);
    index.Put(idOf(i), s);
  }
  for (int distance : {3, 10}) {
    std::vector<size_t> parent(signatures.size());
    std::iota(parent.begin(), parent.end(), 0);
    auto root = [&](size_t x) {
      while (parent[x] != x) x = parent[x];
      return x;
    };
    for (size_t i = 0; i < signatures.size(); ++i) {
      for (size_t j = i + 1; j < signatures.size(); ++j) {
        if (utils::SignatureDistance(signatures[i], signatures[j]) <= distance) {
          // The smaller root wins, so a group's root is its lowest index.
          parent[std::max(root(i), root(j))] = std::min(root(i), root(j));
        }
      }
    }
    std::vector<std::vector<std::string>> byRoot(signatures.size());
    for (size_t i = 0; i < signatures.size(); ++i) byRoot[root(i)].push_back(idOf(i));
    Groups expected;
    for (auto& g : byRoot) {
      if (g.size() > 1) expected.push_back(g);
    }
    // Larger groups first, ties by first id: the order the exact comparison below expects.
    std::sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) {
      return a.size() != b.size() ? a.size() > b.size() : a.front() < b.front();
    });
    // Keeps the comparison from passing on a nearly empty result.
    ASSERT_GT(expected.size(), 100u);
    EXPECT_EQ(FindSimilarGroups(index, distance), expected) << distance;
  }
}

TEST(SimilarGroups, tellsItsProgressAndStopsWhenAsked) {
  SignatureIndex index;
  // The two signatures differ in all 64 bits, giving two groups of 5000.
  for (size_t i = 0; i < 10000; ++i) index.Put(idOf(i), i % 2 ? 0 : ~0ULL);
  std::vector<size_t> told;
  FindSimilarGroups(index, 4, [&](size_t done, size_t total) {
    told.push_back(done);
    EXPECT_EQ(total, 2u);  // two distinct signatures
    return true;
  });
  EXPECT_EQ(told.back(), 2u);
  // Stopped at once: only the equal signatures, joined before the scan, are grouped.
  EXPECT_EQ(FindSimilarGroups(index, 4, [](size_t, size_t) { return false; }).size(), 2u);
}

}  // namespace
}  // namespace vistrelle::similar
