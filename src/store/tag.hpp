#pragma once

// Column names, predicates and order options of Tag.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/entity_predicates.hpp"

namespace vistrelle::store::tag {

inline constexpr std::string_view Label = schema::kTag.label;
inline constexpr std::string_view Table = schema::kTag.table;
inline constexpr std::string_view FieldID = "id";
VISTRELLE_STORE_COLUMN(Tag, TagID)
VISTRELLE_STORE_COLUMN(Tag, CreatedAt)
VISTRELLE_STORE_COLUMN(Tag, TagType)
VISTRELLE_STORE_COLUMN(Tag, OfficialName)
// The hidden foreign key holding the parent's id.
inline constexpr std::string_view ParentColumn = schema::kTag.foreignKey;
VISTRELLE_STORE_EDGE_NAME(Tag, Illusts)
VISTRELLE_STORE_EDGE_NAME(Tag, Parent)
VISTRELLE_STORE_EDGE_NAME(Tag, Children)
VISTRELLE_STORE_EDGE_NAME(Tag, Aliases)

using Predicate = store::Predicate<store::Tag>;
using OrderOption = store::OrderOption<store::Tag>;

// True for the columns of the tags table, "tag_children" included.
bool ValidColumn(std::string_view column);

VISTRELLE_STORE_ID_PREDICATES()
VISTRELLE_STORE_FIELD_EQ(TagID)
VISTRELLE_STORE_FIELD_IN(TagID)
VISTRELLE_STORE_FIELD_EQ(TagType)
VISTRELLE_STORE_FIELD_EQ(OfficialName)
VISTRELLE_STORE_FIELD_CONTAINS(OfficialName)
inline Predicate ParentIDEQ(int64_t id) {
  return {predicate::FieldEQ(std::string(ParentColumn), id)};
}
// Every tag that has a parent, read from its own column alone (HasParent looks the parent up).
inline Predicate ParentIDNotNil() {
  return {predicate::FieldNotNull(std::string(ParentColumn))};
}
inline Predicate ParentIDIn(const std::vector<int64_t>& ids) {
  return {predicate::FieldIn(std::string(ParentColumn), predicate::Values(ids))};
}

// The tags matching all `roots` and all their descendants, at any depth.
template <class... Ps>
Predicate InSubtreeOf(Ps... roots) {
  // With A the parent of B and B of C, InSubtreeOf(ID(a)), a being A's id, matches all three,
  // where ParentIDEQ(a) matches B alone.
  return {predicate::InSubtree("Tag", "children", detail::Applies<store::Tag>(roots...))};
}

inline Predicate HasParent() {
  return {predicate::HasEdge("Tag", "parent")};
}
template <class... Ps>
Predicate HasParentWith(Ps... ps) {
  // The predicates test the parent, not the tag being selected: HasParentWith(ID(7)) finds the
  // children of tag 7.
  return {predicate::HasEdgeWith("Tag", "parent", detail::Applies<store::Tag>(ps...))};
}
inline Predicate HasChildren() {
  return {predicate::HasEdge("Tag", "children")};
}
template <class... Ps>
Predicate HasChildrenWith(Ps... ps) {
  // The opposite direction to HasParentWith: HasChildrenWith(ID(7)) finds the parent of tag 7.
  return {predicate::HasEdgeWith("Tag", "children", detail::Applies<store::Tag>(ps...))};
}
inline Predicate HasAliases() {
  return {predicate::HasEdge("Tag", "aliases")};
}
template <class... Ps>
Predicate HasAliasesWith(Ps... ps) {
  // Takes predicates on TagAlias, since they apply to the alias and not to the tag.
  return {predicate::HasEdgeWith("Tag", "aliases", detail::Applies<store::TagAlias>(ps...))};
}
// Each tag's number of illustrations (its own links, not its descendants'), column "illusts".
inline AggregateFunc IllustCount() {
  return LinkCount("Tag", "illusts");
}

template <class... Ps>
Predicate HasIllustsWith(Ps... ps) {
  return {predicate::HasEdgeWith("Tag", "illusts", detail::Applies<store::Illust>(ps...))};
}

using detail::Combinators;
// Takes a single predicate, so several are grouped first: Not(Or(a, b)) keeps tags matching
// neither.
inline Predicate Not(Predicate p) {
  return Combinators<store::Tag>::Not(std::move(p));
}
template <class... Ps>
Predicate Or(Ps... ps) {
  return Combinators<store::Tag>::Or(std::move(ps)...);
}
// Needed to group conditions inside another combinator, as in Or(And(a, b), c).
template <class... Ps>
Predicate And(Ps... ps) {
  return Combinators<store::Tag>::And(std::move(ps)...);
}

}  // namespace vistrelle::store::tag
