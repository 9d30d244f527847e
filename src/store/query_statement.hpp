#pragma once

// The SQL of a query apart from what it selects: its FROM, WHERE, ORDER BY and LIMIT, built the
// same way for every read (records, identifiers, counts, selected columns).

#include <string>
#include <string_view>
#include <vector>

#include "app/context.hpp"
#include "store/engine.hpp"

namespace vistrelle::store::detail {

// The pieces of a SELECT other than its columns.
struct Statement {
  sql::Selector selector;
  std::string from;
};

// Checks the query and builds its FROM, WHERE and ORDER BY: predicates in order, then the
// traversal's source, then the ordering.
Result<Statement> prepare(const app::Context& ctx, QueryState& q);

bool distinct(QueryState& q);

// " WHERE ... GROUP BY ... ORDER BY ... LIMIT ? OFFSET ?", its arguments appended to `args`.
std::string tail(QueryState& q, const sql::Selector& s, std::vector<sql::Value>& args, bool ordered,
                 bool limited, std::string_view groupBy = {});

// The columns a full read of `entity` with the requested `fields` (none: all) selects
// (unqualified names).
std::vector<std::string> recordColumns(const schema::Entity& entity,
                                       const std::vector<std::string>& fields, bool foreignKey);

}  // namespace vistrelle::store::detail
