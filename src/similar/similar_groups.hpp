#pragma once

// Groups of similar pictures across the whole archive: the illustrations whose signatures are
// joined by a chain of pairs within a distance of each other, largest groups first.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "similar/signature_index.hpp"

namespace vistrelle::similar {

// Told how many signatures have been gone through of how many; false stops the scan (its groups
// so far are answered).
using ScanProgress = std::function<bool(size_t done, size_t total)>;

// Every group of two or more, largest first (equal sizes by their first identifier), each sorted
// by identifier. The signatures are read once at the start, so writes meanwhile wait for nothing.
std::vector<std::vector<std::string>> FindSimilarGroups(const SignatureIndex& index,
                                                        int maxDistance,
                                                        const ScanProgress& progress = {});

}  // namespace vistrelle::similar
