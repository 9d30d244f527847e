#pragma once

// The signatures of the stored illustrations, kept in memory for the similarity reads: one flat
// array of signatures beside one of identifiers, searched whole. A million signatures are 20 MB
// and a search of them takes a few milliseconds (popcount over a contiguous array), which no
// indexing scheme beats by enough to pay for itself at distances this large.

#include <array>
#include <cstddef>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "utils/ids.hpp"
#include "utils/image_signature.hpp"

namespace vistrelle::similar {

struct Match {
  std::string illustID;
  int distance = 0;
};

class SignatureIndex {
 public:
  struct Entry {
    std::string illustID;
    utils::ImageSignature signature;
  };
  // Replaces everything with `entries`, whose identifiers are distinct (the rows of the table,
  // read at start-up). Entries of another form than the program gives are left out.
  void Load(const std::vector<Entry>& entries);
  // Adds the illustration, or gives it a new signature (a search of the identifiers: a few
  // milliseconds at a million, beside a registration's hundreds). False for an identifier of
  // another form than the program gives (no other is ever stored).
  bool Put(std::string_view illustID, utils::ImageSignature signature);
  // False when the illustration was not there.
  bool Remove(std::string_view illustID);
  // The illustration's signature, when it has one here.
  std::optional<utils::ImageSignature> Find(std::string_view illustID) const;

  // The illustrations within `maxDistance` of `signature`, nearest first (equal distances by
  // identifier), at most `limit`, `except` left out (the illustration asked about).
  std::vector<Match> Nearest(utils::ImageSignature signature, int maxDistance, size_t limit,
                             std::string_view except = {}) const;

  // The signatures of `illustIDs`, in their order (nothing for one not stored), found in one pass
  // over the index: each Find is a pass of its own, which a list of thousands cannot afford.
  std::vector<std::optional<utils::ImageSignature>> FindEach(
      const std::vector<std::string>& illustIDs) const;

  size_t Size() const;
  // A copy of every entry, for a long read that must not hold writers back.
  std::vector<Entry> Entries() const;

 private:
  using ID = std::array<char, utils::kIDLength>;
  static ID toID(std::string_view illustID);
  // The position of `id`, or Size() when absent. Called with the lock held.
  size_t find(const ID& id) const;

  mutable std::shared_mutex mutex_;
  std::vector<utils::ImageSignature> signatures_;
  std::vector<ID> ids_;  // ids_[i] has signatures_[i]
};

}  // namespace vistrelle::similar
