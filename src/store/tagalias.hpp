#pragma once

// Column names, predicates and order options of TagAlias.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/entity_predicates.hpp"

namespace vistrelle::store::tagalias {

inline constexpr std::string_view Label = "tag_alias";
inline constexpr std::string_view Table = "tag_alias";
inline constexpr std::string_view FieldID = "id";
inline constexpr std::string_view FieldAlias = "alias";
// The hidden foreign key holding the owning tag's id.
inline constexpr std::string_view TagColumn = "tag_aliases";

using Predicate = store::Predicate<store::TagAlias>;
using OrderOption = store::OrderOption<store::TagAlias>;

// True for the columns of the tag_alias table, "tag_aliases" included.
bool ValidColumn(std::string_view column);

inline Predicate ID(int64_t id) {
  return {predicate::FieldEQ("id", id)};
}
inline Predicate IDIn(const std::vector<int64_t>& ids) {
  return {predicate::FieldIn("id", predicate::Values(ids))};
}
// The records after `id` in key order: a read in pages resumes after the last one it had.
inline Predicate IDGT(int64_t id) {
  return {predicate::FieldGT("id", id)};
}
inline Predicate AliasEQ(std::string v) {
  return {predicate::FieldEQ("alias", std::move(v))};
}
inline Predicate AliasContains(std::string v) {
  return {predicate::FieldContains("alias", std::move(v))};
}
inline Predicate TagIDEQ(int64_t tagRowID) {
  return {predicate::FieldEQ("tag_aliases", tagRowID)};
}
inline Predicate TagIDIn(const std::vector<int64_t>& tagRowIDs) {
  return {predicate::FieldIn("tag_aliases", predicate::Values(tagRowIDs))};
}
inline Predicate HasNoTag() {
  return {predicate::FieldIsNull("tag_aliases")};
}
inline Predicate HasTag() {
  return {predicate::FieldNotNull("tag_aliases")};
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
