#pragma once

// Column names, predicates and order options of Book.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/entity_predicates.hpp"

namespace vistrelle::store::book {

inline constexpr std::string_view Label = "book";
inline constexpr std::string_view Table = "books";
inline constexpr std::string_view FieldID = "id";
inline constexpr std::string_view FieldBookID = "book_id";
inline constexpr std::string_view FieldCreatedAt = "created_at";
inline constexpr std::string_view FieldBookName = "book_name";
inline constexpr std::string_view EdgeIllusts = "illusts";

using Predicate = store::Predicate<store::Book>;
using OrderOption = store::OrderOption<store::Book>;

// True for the columns of the books table.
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
inline Predicate BookIDEQ(std::string v) {
  return {predicate::FieldEQ("book_id", std::move(v))};
}
inline Predicate BookIDIn(const std::vector<std::string>& v) {
  return {predicate::FieldIn("book_id", predicate::Values(v))};
}
inline Predicate BookNameEQ(std::string v) {
  return {predicate::FieldEQ("book_name", std::move(v))};
}
inline Predicate BookNameContains(std::string v) {
  return {predicate::FieldContains("book_name", std::move(v))};
}

inline Predicate HasIllusts() {
  return {predicate::HasEdge("Book", "illusts")};
}
template <class... Ps>
Predicate HasIllustsWith(Ps... ps) {
  return {predicate::HasEdgeWith("Book", "illusts", detail::Applies<store::Illust>(ps...))};
}

using detail::Combinators;
inline Predicate Not(Predicate p) {
  return Combinators<store::Book>::Not(std::move(p));
}
template <class... Ps>
Predicate Or(Ps... ps) {
  return Combinators<store::Book>::Or(std::move(ps)...);
}
template <class... Ps>
Predicate And(Ps... ps) {
  return Combinators<store::Book>::And(std::move(ps)...);
}

}  // namespace vistrelle::store::book
