#pragma once

// The pieces every entity namespace shares: the combinators Not, Or and And, written once for any
// entity E and brought into each namespace with a using-declaration of its own typed version.

#include <utility>
#include <vector>

#include "store/predicate.hpp"
#include "store/schema.hpp"

namespace vistrelle::store::detail {

template <class E>
struct Combinators {
  using P = store::Predicate<E>;
  static P Not(P p) { return P{predicate::Not({std::move(p.apply)})}; }
  template <class... Ps>
  static P Or(Ps... ps) {
    return P{predicate::Or({std::move(ps.apply)...})};
  }
  template <class... Ps>
  static P And(Ps... ps) {
    return P{predicate::And({std::move(ps.apply)...})};
  }
};

template <class T, class... Ps>
std::vector<predicate::Apply> Applies(Ps... ps) {
  static_assert((std::is_same_v<Ps, store::Predicate<T>> && ...),
                "an edge predicate takes predicates of the neighbour entity");
  return {std::move(ps.apply)...};
}

}  // namespace vistrelle::store::detail

// The faces each entity namespace declares with one line per field, its column taken from the
// declaration so that a misspelt name does not compile. They expect the namespace's `Predicate`.

// FieldName: the column of field `Name` of entity E.
#define VISTRELLE_STORE_COLUMN(E, Name) \
  inline constexpr std::string_view Field##Name = schema::FieldOf(schema::k##E, #Name).column;
// EdgeMany: the name of edge `Many` of entity E.
#define VISTRELLE_STORE_EDGE_NAME(E, Many) \
  inline constexpr std::string_view Edge##Many = schema::EdgeOf(schema::k##E, #Many).name;
// ID, IDIn and IDGT on the row key (IDGT: the records after `id` in key order, where a read in
// pages resumes after the last one it had).
#define VISTRELLE_STORE_ID_PREDICATES()                        \
  inline Predicate ID(int64_t id) {                            \
    return {predicate::FieldEQ("id", id)};                     \
  }                                                            \
  inline Predicate IDIn(const std::vector<int64_t>& ids) {     \
    return {predicate::FieldIn("id", predicate::Values(ids))}; \
  }                                                            \
  inline Predicate IDGT(int64_t id) {                          \
    return {predicate::FieldGT("id", id)};                     \
  }
// NameEQ, NameIn and NameContains on the string field `Name` (declared with
// VISTRELLE_STORE_COLUMN).
#define VISTRELLE_STORE_FIELD_EQ(Name)                                   \
  inline Predicate Name##EQ(std::string v) {                             \
    return {predicate::FieldEQ(std::string(Field##Name), std::move(v))}; \
  }
#define VISTRELLE_STORE_FIELD_IN(Name)                                           \
  inline Predicate Name##In(const std::vector<std::string>& v) {                 \
    return {predicate::FieldIn(std::string(Field##Name), predicate::Values(v))}; \
  }
#define VISTRELLE_STORE_FIELD_CONTAINS(Name)                                   \
  inline Predicate Name##Contains(std::string v) {                             \
    return {predicate::FieldContains(std::string(Field##Name), std::move(v))}; \
  }
