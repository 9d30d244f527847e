#pragma once

// Message helpers for the store's texts: "%q" (a quoted string with escapes), "%v" of a list
// of ids ("[1 2 3]") and "%T" (a type's name).

#include <cstdint>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

namespace vistrelle::store::detail {

std::string QuoteText(std::string_view s);
std::string ListText(const std::vector<int64_t>& ids);
// The name the store's messages give a type: "string", "int64", "*store.Tag", "[]*store.Tag",
// "store.Time"; any other type by its demangled C++ name. `referenced`: an object the store hands
// around by reference (a mutation, a query) is written as a pointer, "*store.TagMutation".
std::string TypeName(const std::type_info& type, bool referenced = false);

}  // namespace vistrelle::store::detail
