/*
 * Gives callers the column names and typed predicates for selecting tag_alias rows. The predicates
 * on the owning tag test the hidden foreign key in this table itself, so they need no join with
 * the tags, and Not, Or and And combine predicates through the shared Combinators.
 */
#pragma once

// Column names, predicates and order options of TagAlias.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/entity_predicates.hpp"

namespace vistrelle::store::tagalias {

inline constexpr std::string_view Label = schema::kTagAlias.label;
inline constexpr std::string_view Table = schema::kTagAlias.table;
inline constexpr std::string_view FieldID = "id";
VISTRELLE_STORE_COLUMN(TagAlias, Alias)
// The hidden foreign key holding the owning tag's id.
inline constexpr std::string_view TagColumn = schema::kTagAlias.foreignKey;

using Predicate = store::Predicate<store::TagAlias>;
using OrderOption = store::OrderOption<store::TagAlias>;

// True for the columns of the tag_alias table, "tag_aliases" included.
bool ValidColumn(std::string_view column);

VISTRELLE_STORE_ID_PREDICATES()
VISTRELLE_STORE_FIELD_EQ(Alias)
VISTRELLE_STORE_FIELD_CONTAINS(Alias)
inline Predicate TagIDEQ(int64_t tagRowID) {
  return {predicate::FieldEQ(std::string(TagColumn), tagRowID)};
}
// predicate::Values first turns the row ids into the SQL values that FieldIn takes.
inline Predicate TagIDIn(const std::vector<int64_t>& tagRowIDs) {
  return {predicate::FieldIn(std::string(TagColumn), predicate::Values(tagRowIDs))};
}
// An alias without an owner is a row whose foreign key is NULL, so this and HasTag split the table
// in two.
inline Predicate HasNoTag() {
  return {predicate::FieldIsNull(std::string(TagColumn))};
}
inline Predicate HasTag() {
  return {predicate::FieldNotNull(std::string(TagColumn))};
}

using detail::Combinators;
inline Predicate Not(Predicate p) {
  return Combinators<store::TagAlias>::Not(std::move(p));
}
template <class... Ps>
Predicate Or(Ps... ps) {
  return Combinators<store::TagAlias>::Or(std::move(ps)...);
}
template <class... Ps>
Predicate And(Ps... ps) {
  return Combinators<store::TagAlias>::And(std::move(ps)...);
}

}  // namespace vistrelle::store::tagalias
