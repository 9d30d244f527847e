#pragma once

// Column names, predicates and order options of Illust.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/entity_predicates.hpp"

namespace vistrelle::store::illust {

inline constexpr std::string_view Label = "illust";
inline constexpr std::string_view Table = "illusts";
inline constexpr std::string_view FieldID = "id";
inline constexpr std::string_view FieldIllustID = "illust_id";
inline constexpr std::string_view FieldCreatedAt = "created_at";
inline constexpr std::string_view FieldSha1Hash = "sha1_hash";
inline constexpr std::string_view FieldOriginalURL = "original_url";
inline constexpr std::string_view EdgeBooks = "books";
inline constexpr std::string_view EdgeTags = "tags";

using Predicate = store::Predicate<store::Illust>;
using OrderOption = store::OrderOption<store::Illust>;

// True for the columns of the illusts table.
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
inline Predicate IllustIDEQ(std::string v) {
  return {predicate::FieldEQ("illust_id", std::move(v))};
}
inline Predicate IllustIDIn(const std::vector<std::string>& v) {
  return {predicate::FieldIn("illust_id", predicate::Values(v))};
}
inline Predicate Sha1HashEQ(std::string v) {
  return {predicate::FieldEQ("sha1_hash", std::move(v))};
}
inline Predicate OriginalURLEQ(std::string v) {
  return {predicate::FieldEQ("original_url", std::move(v))};
}
// The source address contains `v`; "%", "_" and backslashes in it match themselves.
inline Predicate OriginalURLContains(std::string v) {
  return {predicate::FieldContains("original_url", std::move(v))};
}

inline Predicate HasTags() {
  return {predicate::HasEdge("Illust", "tags")};
}
template <class... Ps>
Predicate HasTagsWith(Ps... ps) {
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
