/*
 * Predicates here are small typed wrappers around an untyped condition: each function builds one
 * through the `predicate` helpers and returns it as an Illust `Predicate`. Column and edge
 * constants are looked up in the schema declaration at compile time, and the field predicates read
 * those constants.
 */
#pragma once

// Column names, predicates and order options of Illust.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/entity_predicates.hpp"

namespace vistrelle::store::illust {

inline constexpr std::string_view Label = schema::kIllust.label;
inline constexpr std::string_view Table = schema::kIllust.table;
// Spelt out because the row key is not among the declared fields, so the column macro could not
// look it up.
inline constexpr std::string_view FieldID = "id";
VISTRELLE_STORE_COLUMN(Illust, IllustID)
VISTRELLE_STORE_COLUMN(Illust, CreatedAt)
VISTRELLE_STORE_COLUMN(Illust, Sha1Hash)
VISTRELLE_STORE_COLUMN(Illust, OriginalURL)
VISTRELLE_STORE_EDGE_NAME(Illust, Books)
VISTRELLE_STORE_EDGE_NAME(Illust, Tags)

using Predicate = store::Predicate<store::Illust>;
using OrderOption = store::OrderOption<store::Illust>;

// True for the columns of the illusts table.
bool ValidColumn(std::string_view column);

// These lines need the `Predicate` alias above, and each field line needs its column line:
// `Sha1HashEQ` reads `FieldSha1Hash`.
VISTRELLE_STORE_ID_PREDICATES()
VISTRELLE_STORE_FIELD_EQ(IllustID)
VISTRELLE_STORE_FIELD_IN(IllustID)
VISTRELLE_STORE_FIELD_EQ(Sha1Hash)
VISTRELLE_STORE_FIELD_EQ(OriginalURL)
// The source address contains `v`; "%", "_" and backslashes in it match themselves.
VISTRELLE_STORE_FIELD_CONTAINS(OriginalURL)

inline Predicate HasTags() {
  return {predicate::HasEdge("Illust", "tags")};
}
template <class... Ps>
Predicate HasTagsWith(Ps... ps) {
  // `Applies` accepts only Tag predicates; passing an Illust one stops compilation.
  return {predicate::HasEdgeWith("Illust", "tags", detail::Applies<store::Tag>(ps...))};
}
template <class... Ps>
Predicate HasTagsWithExists(Ps... ps) {
  return {predicate::HasEdgeWithExists("Illust", "tags", detail::Applies<store::Tag>(ps...))};
}
inline Predicate HasBooks() {
  return {predicate::HasEdge("Illust", "books")};
}
template <class... Ps>
Predicate HasBooksWith(Ps... ps) {
  return {predicate::HasEdgeWith("Illust", "books", detail::Applies<store::Book>(ps...))};
}
template <class... Ps>
Predicate HasBooksWithExists(Ps... ps) {
  return {predicate::HasEdgeWithExists("Illust", "books", detail::Applies<store::Book>(ps...))};
}

using detail::Combinators;
// The result is again an Illust `Predicate`, so combinations nest, as in `Not(Or(a, b))`.
inline Predicate Not(Predicate p) {
  return Combinators<store::Illust>::Not(std::move(p));
}
template <class... Ps>
Predicate Or(Ps... ps) {
  return Combinators<store::Illust>::Or(std::move(ps)...);
}
template <class... Ps>
Predicate And(Ps... ps) {
  return Combinators<store::Illust>::And(std::move(ps)...);
}

}  // namespace vistrelle::store::illust
