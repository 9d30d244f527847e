#pragma once

// Column names, predicates and order options of Tag.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/entity_predicates.hpp"

namespace vistrelle::store::tag {

inline constexpr std::string_view Label = "tag";
inline constexpr std::string_view Table = "tags";
inline constexpr std::string_view FieldID = "id";
inline constexpr std::string_view FieldTagID = "tag_id";
inline constexpr std::string_view FieldCreatedAt = "created_at";
inline constexpr std::string_view FieldTagType = "tag_type";
inline constexpr std::string_view FieldOfficialName = "official_name";
// The hidden foreign key holding the parent's id.
inline constexpr std::string_view ParentColumn = "tag_children";
inline constexpr std::string_view EdgeIllusts = "illusts";
inline constexpr std::string_view EdgeParent = "parent";
inline constexpr std::string_view EdgeChildren = "children";
inline constexpr std::string_view EdgeAliases = "aliases";

using Predicate = store::Predicate<store::Tag>;
using OrderOption = store::OrderOption<store::Tag>;

// True for the columns of the tags table, "tag_children" included.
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
inline Predicate TagIDEQ(std::string v) {
  return {predicate::FieldEQ("tag_id", std::move(v))};
}
inline Predicate TagIDIn(const std::vector<std::string>& v) {
  return {predicate::FieldIn("tag_id", predicate::Values(v))};
}
inline Predicate TagTypeEQ(std::string v) {
  return {predicate::FieldEQ("tag_type", std::move(v))};
}
inline Predicate OfficialNameEQ(std::string v) {
  return {predicate::FieldEQ("official_name", std::move(v))};
}
inline Predicate OfficialNameContains(std::string v) {
  return {predicate::FieldContains("official_name", std::move(v))};
}
inline Predicate ParentIDEQ(int64_t id) {
  return {predicate::FieldEQ("tag_children", id)};
}
// Every tag that has a parent, read from its own column alone (HasParent looks the parent up).
inline Predicate ParentIDNotNil() {
  return {predicate::FieldNotNull("tag_children")};
}
inline Predicate ParentIDIn(const std::vector<int64_t>& ids) {
  return {predicate::FieldIn("tag_children", predicate::Values(ids))};
}

// The tags matching all `roots` and all their descendants, at any depth.
template <class... Ps>
Predicate InSubtreeOf(Ps... roots) {
  return {predicate::InSubtree("Tag", "children", detail::Applies<store::Tag>(roots...))};
}

inline Predicate HasParent() {
  return {predicate::HasEdge("Tag", "parent")};
}
template <class... Ps>
Predicate HasParentWith(Ps... ps) {
  return {predicate::HasEdgeWith("Tag", "parent", detail::Applies<store::Tag>(ps...))};
}
inline Predicate HasChildren() {
  return {predicate::HasEdge("Tag", "children")};
}
template <class... Ps>
Predicate HasChildrenWith(Ps... ps) {
  return {predicate::HasEdgeWith("Tag", "children", detail::Applies<store::Tag>(ps...))};
}
inline Predicate HasAliases() {
  return {predicate::HasEdge("Tag", "aliases")};
}
template <class... Ps>
Predicate HasAliasesWith(Ps... ps) {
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
inline Predicate Not(Predicate p) {
  return Combinators<store::Tag>::Not(std::move(p));
}
template <class... Ps>
Predicate Or(Ps... ps) {
  return Combinators<store::Tag>::Or(std::move(ps)...);
}
template <class... Ps>
Predicate And(Ps... ps) {
  return Combinators<store::Tag>::And(std::move(ps)...);
}

}  // namespace vistrelle::store::tag
