/*
 * Keeps signatures and identifiers in two parallel arrays, where one position in both describes
 * one picture. Writers take the mutex exclusively and change both arrays before letting go;
 * readers share it, so searches can run side by side. Lookups by identifier and by distance are
 * both linear passes. Identifiers are screened with IsPublicID before they are turned into the
 * fixed-size form the array holds.
 */
#include "similar/signature_index.hpp"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <tuple>
#include <unordered_map>

namespace vistrelle::similar {

// Copies kIDLength characters without checking the view's length, so callers must have passed it
// through IsPublicID first.
SignatureIndex::ID SignatureIndex::toID(std::string_view illustID) {
  ID id;
  std::memcpy(id.data(), illustID.data(), id.size());
  return id;
}

size_t SignatureIndex::find(const ID& id) const {
  return static_cast<size_t>(std::find(ids_.begin(), ids_.end(), id) - ids_.begin());
}

// Builds the new arrays before taking the lock, so searches are held back only while they are
// moved in. Distinctness is not checked: of two entries with one identifier, Find and Remove would
// reach only the first.
void SignatureIndex::Load(const std::vector<Entry>& entries) {
  std::vector<ID> ids;
  std::vector<utils::ImageSignature> signatures;
  ids.reserve(entries.size());
  signatures.reserve(entries.size());
  for (const auto& entry : entries) {
    if (!utils::IsPublicID(entry.illustID)) continue;
    ids.push_back(toID(entry.illustID));
    signatures.push_back(entry.signature);
  }
  std::unique_lock lock(mutex_);
  ids_ = std::move(ids);
  signatures_ = std::move(signatures);
}

bool SignatureIndex::Put(std::string_view illustID, utils::ImageSignature signature) {
  if (!utils::IsPublicID(illustID)) return false;
  const ID id = toID(illustID);
  // One exclusive lock covers the search and the write; otherwise two calls for the same new
  // identifier could both miss it and append it twice.
  std::unique_lock lock(mutex_);
  if (const size_t at = find(id); at < ids_.size()) {
    signatures_[at] = signature;
  } else {
    ids_.push_back(id);
    signatures_.push_back(signature);
  }
  return true;
}

bool SignatureIndex::Remove(std::string_view illustID) {
  if (!utils::IsPublicID(illustID)) return false;
  std::unique_lock lock(mutex_);
  const size_t at = find(toID(illustID));
  if (at == ids_.size()) return false;
  // The order means nothing: the last one takes the place.
  ids_[at] = ids_.back();
  // Both arrays must make the same move or signatures end up with the wrong pictures: removing a
  // from [a, b, c] leaves [c, b] in each. Positions therefore don't survive a removal.
  signatures_[at] = signatures_.back();
  ids_.pop_back();
  signatures_.pop_back();
  return true;
}

std::optional<utils::ImageSignature> SignatureIndex::Find(std::string_view illustID) const {
  if (!utils::IsPublicID(illustID)) return std::nullopt;
  std::shared_lock lock(mutex_);
  const size_t at = find(toID(illustID));
  if (at == ids_.size()) return std::nullopt;
  return signatures_[at];
}

std::vector<std::optional<utils::ImageSignature>> SignatureIndex::FindEach(
    const std::vector<std::string>& illustIDs) const {
  // The keys are views into `illustIDs`, which outlives the map. A repeated identifier shares one
  // key here but still gets its own place in the answer.
  std::unordered_map<std::string_view, std::optional<utils::ImageSignature>> found;
  for (const std::string& id : illustIDs) {
    if (utils::IsPublicID(id)) found.emplace(id, std::nullopt);
  }
  if (!found.empty()) {
    std::shared_lock lock(mutex_);
    for (size_t i = 0; i < ids_.size(); ++i) {
      auto entry = found.find(std::string_view(ids_[i].data(), ids_[i].size()));
      if (entry != found.end()) entry->second = signatures_[i];
    }
  }
  std::vector<std::optional<utils::ImageSignature>> signatures;
  signatures.reserve(illustIDs.size());
  for (const std::string& id : illustIDs) {
    auto entry = found.find(id);
    signatures.push_back(entry == found.end() ? std::nullopt : entry->second);
  }
  return signatures;
}

std::vector<Match> SignatureIndex::Nearest(utils::ImageSignature signature, int maxDistance,
                                           size_t limit, std::string_view except) const {
  struct Near {
    int distance;
    size_t at;
  };
  std::vector<Near> near;
  std::shared_lock lock(mutex_);
  const size_t size = signatures_.size();
  for (size_t i = 0; i < size; ++i) {
    const int distance = utils::SignatureDistance(signature, signatures_[i]);
    if (distance <= maxDistance) near.push_back({distance, i});
  }
  auto closer = [&](const Near& a, const Near& b) {
    return std::tie(a.distance, ids_[a.at]) < std::tie(b.distance, ids_[b.at]);
  };
  // One more than asked, in case `except` is among them.
  const size_t kept = std::min(near.size(), limit + 1);
  // Only the `kept` nearest are put in order, the rest stay unsorted. With limit 2 and five
  // pictures in range, three are sorted: if `except` is one of them two remain, otherwise the loop
  // stops after two.
  std::partial_sort(near.begin(), near.begin() + static_cast<std::ptrdiff_t>(kept), near.end(),
                    closer);
  std::vector<Match> matches;
  for (size_t k = 0; k < kept && matches.size() < limit; ++k) {
    std::string id(ids_[near[k].at].data(), utils::kIDLength);
    if (id == except) continue;
    matches.push_back({std::move(id), near[k].distance});
  }
  return matches;
}

std::vector<SignatureIndex::Entry> SignatureIndex::Entries() const {
  // The shared lock lasts only for the copy, so the caller can work through the result while
  // writers go on.
  std::shared_lock lock(mutex_);
  std::vector<Entry> entries;
  entries.reserve(ids_.size());
  for (size_t i = 0; i < ids_.size(); ++i) {
    entries.push_back({std::string(ids_[i].data(), ids_[i].size()), signatures_[i]});
  }
  return entries;
}

size_t SignatureIndex::Size() const {
  std::shared_lock lock(mutex_);
  return ids_.size();
}

}  // namespace vistrelle::similar
