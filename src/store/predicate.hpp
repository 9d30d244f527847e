#pragma once

// Predicates and order options. Each is typed by its entity (`Predicate<Tag>`), so one entity's
// predicate cannot be given to another entity's builder; the typed constructors live in the entity
// namespaces (`store::tag::TagIDEQ`) and are one line each over the generic ones below.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "store/sql.hpp"

namespace vistrelle::store {

struct Book;
struct Illust;
struct Tag;
struct TagAlias;

template <class E>
struct Predicate {
  std::function<void(sql::Selector&)> apply;
};

template <class E>
struct OrderOption {
  std::function<void(sql::Selector&)> apply;
};

// An ordering that fits every entity's Order: converts to any OrderOption<E>.
struct OrderTerm {
  std::function<void(sql::Selector&)> apply;
  template <class E>
  operator OrderOption<E>() const {  // NOLINT: implicit by design
    return OrderOption<E>{apply};
  }
};

// ORDER BY each column DESC (or ASC). A column that is not one of the statement's table fails the
// query with a ValidationError naming it.
OrderTerm Desc(std::vector<std::string> columns);
OrderTerm Asc(std::vector<std::string> columns);
template <class... S>
OrderTerm Desc(std::string column, S... more) {
  return Desc(std::vector<std::string>{std::move(column), std::string(more)...});
}
template <class... S>
OrderTerm Asc(std::string column, S... more) {
  return Asc(std::vector<std::string>{std::move(column), std::string(more)...});
}

// An aggregate function of a selection or grouping: its column expression, named after the
// function ("COUNT(*) AS `count`"). A field that is not one of the statement's table fails the read
// with a ValidationError naming it.
struct AggregateFunc {
  std::string name;  // the column's name in the result
  std::function<std::string(sql::Selector&)> apply;
};
AggregateFunc Count();
AggregateFunc Max(std::string field);
AggregateFunc Min(std::string field);
AggregateFunc Sum(std::string field);
AggregateFunc Mean(std::string field);
// The number of links over the many-to-many `edge` of `entity` from each row, named after the
// edge: one count over the join table's index per row, so a whole list is counted in one
// statement. On another entity's statement it fails the read with a ValidationError.
AggregateFunc LinkCount(std::string_view entity, std::string_view edge);

namespace predicate {

using Book = store::Predicate<store::Book>;
using Illust = store::Predicate<store::Illust>;
using Tag = store::Predicate<store::Tag>;
using TagAlias = store::Predicate<store::TagAlias>;

// The conditions, untyped. Column references are qualified with the statement's table.
using Apply = std::function<void(sql::Selector&)>;
Apply FieldEQ(std::string column, sql::Value value);
Apply FieldNEQ(std::string column, sql::Value value);
Apply FieldGT(std::string column, sql::Value value);
Apply FieldIn(std::string column, std::vector<sql::Value> values);

// "<column> IN (...)" for a non-empty list; lists longer than kMaxInlineValues are bound as one
// JSON array, so any length fits in a statement.
constexpr size_t kMaxInlineValues = 1000;
sql::Expr InList(const std::string& column, const std::vector<sql::Value>& values);
// LIKE '%value%' with "%", "_" and "\" in the value matched literally.
Apply FieldContains(std::string column, std::string value);
Apply FieldIsNull(std::string column);
Apply FieldNotNull(std::string column);
Apply Not(std::vector<Apply> inner);
Apply Or(std::vector<Apply> inner);
Apply And(std::vector<Apply> inner);
// The owner row has a neighbour over `edge` (an edge name of `entity`) satisfying all `inner`.
Apply HasEdgeWith(std::string_view entity, std::string_view edge, std::vector<Apply> inner);
Apply HasEdge(std::string_view entity, std::string_view edge);
// The same rows as HasEdgeWith, tested row by row: "EXISTS (a probe of the join table's key)" in
// place of "id IN (every linked id)". Cheaper when the neighbours have many links and the outer
// statement reads few rows in an index's order (the newest page of a popular tag); HasEdgeWith is
// cheaper when they have few. Each row's own links are read and tested against the neighbours, so
// the owner side should have few links (an illustration's tags or books), while the neighbours
// may be many (a tag's whole subtree). Edges without a join table use HasEdgeWith's form.
Apply HasEdgeWithExists(std::string_view entity, std::string_view edge, std::vector<Apply> inner);
// The rows satisfying all `roots` and every row below them over the one-to-many `childrenEdge`
// of `entity` (children, their children, to any depth), walked by one recursive sub-select. A
// row reached twice is kept once, so the walk ends even on a cycle.
Apply InSubtree(std::string_view entity, std::string_view childrenEdge, std::vector<Apply> roots);

template <class E>
std::vector<Apply> Unwrap(const std::vector<Predicate<E>>& ps) {
  std::vector<Apply> out;
  out.reserve(ps.size());
  for (const auto& p : ps) out.push_back(p.apply);
  return out;
}

std::vector<sql::Value> Values(const std::vector<std::string>& values);
std::vector<sql::Value> Values(const std::vector<int64_t>& values);

}  // namespace predicate

}  // namespace vistrelle::store
