#include "similar/similar_groups.hpp"

#include "similar/disjoint_sets.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <numeric>
#include <tuple>

namespace vistrelle::similar {

namespace {

// Comparing every pair is 5 * 10^11 distances at a million signatures. Instead each signature is
// cut into four bands of 16 bits: two signatures within `maxDistance` differ in at most
// maxDistance / 4 bits of one band at least (the pigeonhole), so each signature needs comparing
// only with those whose band lies that close to its own in one of the four, found by listing
// the band values that close and looking them up.
constexpr int kBands = 4;
constexpr int kBandBits = 16;
constexpr size_t kBandValues = size_t{1} << kBandBits;

uint32_t band(utils::ImageSignature signature, int b) {
  return static_cast<uint32_t>(signature >> (b * kBandBits)) & (kBandValues - 1);
}

// The signatures of one band's values, as offsets into one array (a counting sort).
struct BandTable {
  std::vector<uint32_t> start;  // kBandValues + 1 offsets
  std::vector<uint32_t> members;
};

BandTable makeTable(const std::vector<utils::ImageSignature>& signatures, int b) {
  BandTable table{std::vector<uint32_t>(kBandValues + 1, 0),
                  std::vector<uint32_t>(signatures.size())};
  for (auto s : signatures) ++table.start[band(s, b) + 1];
  std::partial_sum(table.start.begin(), table.start.end(), table.start.begin());
  std::vector<uint32_t> next(table.start.begin(), table.start.end() - 1);
  for (uint32_t i = 0; i < signatures.size(); ++i)
    table.members[next[band(signatures[i], b)]++] = i;
  return table;
}

// Every 16-bit value within `radius` bits of `value`.
void valuesNear(uint32_t value, int radius, int from, std::vector<uint32_t>& out) {
  out.push_back(value);
  if (radius == 0) return;
  for (int bit = from; bit < kBandBits; ++bit) {
    valuesNear(value ^ (1u << bit), radius - 1, bit + 1, out);
  }
}

}  // namespace

std::vector<std::vector<std::string>> FindSimilarGroups(const SignatureIndex& index,
                                                        int maxDistance,
                                                        const ScanProgress& progress) {
  std::vector<SignatureIndex::Entry> entries = index.Entries();
  // Equal signatures are joined at once and stand as one in the scan: a thousand copies of one
  // blank picture would otherwise cost a million comparisons in one bucket.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return std::tie(a.signature, a.illustID) < std::tie(b.signature, b.illustID);
  });
  DisjointSets sets(entries.size());
  std::vector<utils::ImageSignature> distinct;
  std::vector<uint32_t> first;  // the entry each distinct signature stands for
  for (uint32_t i = 0; i < entries.size(); ++i) {
    if (!distinct.empty() && distinct.back() == entries[i].signature) {
      sets.Join(first.back(), i);
      continue;
    }
    distinct.push_back(entries[i].signature);
    first.push_back(i);
  }

  std::array<BandTable, kBands> tables;
  for (int b = 0; b < kBands; ++b) tables[b] = makeTable(distinct, b);
  const int radius = std::max(0, maxDistance) / kBands;
  std::vector<uint32_t> near;
  for (uint32_t i = 0; i < distinct.size(); ++i) {
    if (progress && i % 4096 == 0 && !progress(i, distinct.size())) break;
    for (int b = 0; b < kBands; ++b) {
      near.clear();
      valuesNear(band(distinct[i], b), radius, 0, near);
      const BandTable& table = tables[b];
      for (uint32_t value : near) {
        for (uint32_t k = table.start[value]; k < table.start[value + 1]; ++k) {
          const uint32_t j = table.members[k];
          if (j <= i) continue;  // each pair once, from its first signature
          if (utils::SignatureDistance(distinct[i], distinct[j]) <= maxDistance) {
            sets.Join(first[i], first[j]);
          }
        }
      }
    }
  }
  if (progress) progress(distinct.size(), distinct.size());

  std::vector<std::vector<std::string>> byRoot(entries.size());
  for (uint32_t i = 0; i < entries.size(); ++i) {
    byRoot[sets.Find(i)].push_back(std::move(entries[i].illustID));
  }
  std::vector<std::vector<std::string>> groups;
  for (auto& group : byRoot) {
    if (group.size() < 2) continue;
    std::sort(group.begin(), group.end());
    groups.push_back(std::move(group));
  }
  std::sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) {
    return a.size() != b.size() ? a.size() > b.size() : a.front() < b.front();
  });
  return groups;
}

}  // namespace vistrelle::similar
