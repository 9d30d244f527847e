#pragma once

// Message helpers for the store's texts: "%q" (a quoted string with escapes) and "%v" of a list
// of ids ("[1 2 3]").

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vistrelle::store::detail {

std::string QuoteText(std::string_view s);
std::string ListText(const std::vector<int64_t>& ids);

}  // namespace vistrelle::store::detail
