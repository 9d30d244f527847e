#pragma once

// Column names, predicates and order options of Book.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/entity_predicates.hpp"

namespace vistrelle::store::book {

inline constexpr std::string_view Label = schema::kBook.label;
inline constexpr std::string_view Table = schema::kBook.table;
inline constexpr std::string_view FieldID = "id";
VISTRELLE_STORE_COLUMN(Book, BookID)
VISTRELLE_STORE_COLUMN(Book, CreatedAt)
VISTRELLE_STORE_COLUMN(Book, BookName)
VISTRELLE_STORE_EDGE_NAME(Book, Illusts)

using Predicate = store::Predicate<store::Book>;
using OrderOption = store::OrderOption<store::Book>;

// True for the columns of the books table.
bool ValidColumn(std::string_view column);

VISTRELLE_STORE_ID_PREDICATES()
VISTRELLE_STORE_FIELD_EQ(BookID)
VISTRELLE_STORE_FIELD_IN(BookID)
VISTRELLE_STORE_FIELD_EQ(BookName)
VISTRELLE_STORE_FIELD_CONTAINS(BookName)

inline Predicate HasIllusts() {
  return {predicate::HasEdge("Book", "illusts")};
}
// The conditions describe the linked illusts, not the book, so they are applied as Illust
// predicates.
template <class... Ps>
Predicate HasIllustsWith(Ps... ps) {
  return {predicate::HasEdgeWith("Book", "illusts", detail::Applies<store::Illust>(ps...))};
}

using detail::Combinators;
inline Predicate Not(Predicate p) {
  return Combinators<store::Book>::Not(std::move(p));
}
// Arguments are taken by value and moved on, so a named predicate passed in stays usable.
template <class... Ps>
Predicate Or(Ps... ps) {
  return Combinators<store::Book>::Or(std::move(ps)...);
}
template <class... Ps>
Predicate And(Ps... ps) {
  return Combinators<store::Book>::And(std::move(ps)...);
}

}  // namespace vistrelle::store::book
