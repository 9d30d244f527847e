#include "store/query_statement.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "store/text.hpp"

namespace vistrelle::store::detail {

Result<Statement> prepare(const app::Context& ctx, QueryState& q) {
  const schema::Entity& entity = QueryAccess::Entity(q);
  const auto& config = QueryAccess::ConfigOf(q);
  if (!config->driver) return std::unexpected(Error::Plain("store: the query has no driver"));
  for (const Interceptor& i : QueryAccess::Interceptors(q)) {
    if (!i.Intercept && !i.Traverse) {
      return std::unexpected(
          Error::Plain("store: uninitialized interceptor (missing runtime registration?)"));
    }
    if (i.Traverse) {
      if (auto r = i.Traverse(ctx, q); !r) return std::unexpected(r.error());
    }
  }
  for (const std::string& f : QueryAccess::Fields(q)) {
    if (!schema::ValidColumn(entity, f)) {
      return std::unexpected(ValidationError(
          f, Error::Plain(fmt::format("store: invalid field {} for query", detail::QuoteText(f)))));
    }
  }
  Statement st{sql::Selector(std::string(entity.table)), sql::Quote(entity.table)};
  for (const auto& p : QueryAccess::Predicates(q)) p(st.selector);
  if (const auto& source = QueryAccess::Source(q)) {
    auto condition = source(ctx, st.selector);
    if (!condition) return std::unexpected(condition.error());
    st.selector.Where(std::move(*condition));
  }
  for (const auto& o : QueryAccess::Order(q)) o(st.selector);
  if (st.selector.Problem()) return std::unexpected(*st.selector.Problem());
  return st;
}

bool distinct(QueryState& q) {
  const auto& unique = QueryAccess::Unique(q);
  if (unique) return *unique;
  return static_cast<bool>(QueryAccess::Source(q));  // traversals are DISTINCT by default
}

std::string tail(QueryState& q, const sql::Selector& s, std::vector<sql::Value>& args, bool ordered,
                 bool limited, std::string_view groupBy) {
  std::string out;
  sql::Expr w = s.WhereClause();
  if (!w.text.empty()) {
    out += " WHERE " + w.text;
    args.insert(args.end(), w.args.begin(), w.args.end());
  }
  if (!groupBy.empty()) out += fmt::format(" GROUP BY {}", groupBy);
  if (ordered && !s.Orders().empty()) {
    out += fmt::format(" ORDER BY {}", fmt::join(s.Orders(), ", "));
  }
  if (limited) {
    const auto& limit = QueryAccess::Limit(q);
    const auto& offset = QueryAccess::Offset(q);
    if (limit || offset) {
      // An offset alone still needs a LIMIT to be valid SQL.
      out += " LIMIT ?";
      args.emplace_back(limit ? *limit : int64_t{2147483647});
      if (offset) {
        out += " OFFSET ?";
        args.emplace_back(*offset);
      }
    }
  }
  return out;
}

std::vector<std::string> recordColumns(const schema::Entity& entity,
                                       const std::vector<std::string>& fields, bool foreignKey) {
  std::vector<std::string> columns{"id"};
  if (fields.empty()) {
    for (const auto& f : entity.fields) columns.emplace_back(f.column);
  } else {
    for (const auto& f : fields) {
      if (std::find(columns.begin(), columns.end(), f) == columns.end()) columns.push_back(f);
    }
  }
  if (foreignKey && !entity.foreignKey.empty() &&
      std::find(columns.begin(), columns.end(), entity.foreignKey) == columns.end()) {
    columns.emplace_back(entity.foreignKey);
  }
  return columns;
}

}  // namespace vistrelle::store::detail
