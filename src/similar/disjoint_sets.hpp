#pragma once

// Sets of items 0 to n - 1 joined pair by pair, each named by its smallest member: the groups of
// similar pictures are the sets their close pairs join.

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <vector>

namespace vistrelle::similar {

struct DisjointSets {
  explicit DisjointSets(size_t n) : parent(n) { std::iota(parent.begin(), parent.end(), 0u); }
  uint32_t Find(uint32_t x) {
    while (parent[x] != x) x = parent[x] = parent[parent[x]];
    return x;
  }
  void Join(uint32_t a, uint32_t b) {
    a = Find(a), b = Find(b);
    if (a != b) parent[std::max(a, b)] = std::min(a, b);
  }
  std::vector<uint32_t> parent;
};

}  // namespace vistrelle::similar
