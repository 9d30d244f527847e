#pragma once

// A small SQL statement builder for SQLite: quoted identifiers, "?" placeholders, and arguments
// kept beside the text in the order of their placeholders. Values are never inlined.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "store/error.hpp"

namespace vistrelle::store::sql {

// A statement argument or a column value read back.
using Value = std::variant<std::monostate, int64_t, double, std::string>;

// `name` quoted with backticks (a backtick inside is doubled).
std::string Quote(std::string_view name);

// `values` as one JSON array, to be bound as a single argument and read with json_each: a list of
// any length then fits in a statement (SQLite takes at most 32766 arguments).
std::string JSONArray(const std::vector<Value>& values);

// A piece of SQL with its arguments.
struct Expr {
  std::string text;
  std::vector<Value> args;
};

// The statement under construction that predicates and order options receive: the table (and
// alias) the statement reads, its WHERE conditions (ANDed in the order added), its ORDER BY terms,
// and any problem a predicate or ordering found, reported when the statement is run.
class Selector {
 public:
  explicit Selector(std::string table, std::string alias = {});

  const std::string& Table() const { return table_; }
  // The name columns are qualified with: the alias when set, else the table.
  const std::string& Name() const { return alias_.empty() ? table_ : alias_; }
  // `name`.`column`
  std::string C(std::string_view column) const;

  void Where(Expr condition);
  void OrderBy(std::string term);
  void AddError(Error err);

  // Runs `add` while collecting the conditions it adds instead of adding them to WHERE.
  std::vector<Expr> Collect(const std::function<void(Selector&)>& add);

  const std::vector<Expr>& Conditions() const { return where_; }
  const std::vector<std::string>& Orders() const { return order_; }
  const std::optional<Error>& Problem() const { return error_; }

  // "c1 AND c2 ..." (empty text when there is no condition), with the arguments in order.
  Expr WhereClause() const;

 private:
  std::string table_;
  std::string alias_;
  std::vector<Expr> where_;
  std::vector<std::string> order_;
  std::optional<Error> error_;
};

}  // namespace vistrelle::store::sql
