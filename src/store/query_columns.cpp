// Reads of identifiers and of selected columns (selections and groupings), row by row.

#include <fmt/format.h>

#include "store/query_interception.hpp"
#include "store/query_reads.hpp"
#include "store/query_statement.hpp"

namespace vistrelle::store {

using detail::QueryAccess;

namespace detail {

// Sends its statement straight to the driver, without going through intercepted as streamColumns
// does. tail receives args empty and must run before Query, which binds whatever it put there.
Result<std::vector<int64_t>> selectIDs(const app::Context& ctx, QueryState& q) {
  auto st = prepare(ctx, q);
  if (!st) return std::unexpected(st.error());
  std::vector<sql::Value> args;
  std::string text = fmt::format("SELECT {}{} FROM {}", distinct(q) ? "DISTINCT " : "",
                                 st->selector.C("id"), st->from);
  text += tail(q, st->selector, args, true, true);
  std::vector<int64_t> ids;
  auto r =
      QueryAccess::ConfigOf(q)->driver->Query(ctx, text, args, [&](const Row& row) -> Result<void> {
        ids.push_back(row.Int(0));
        return {};
      });
  if (!r) return std::unexpected(r.error());
  return ids;
}

namespace {

// The columns of a selection (the requested fields, all columns when there are neither fields nor
// aggregates, then the aggregates) or of a grouping (the requested fields are the group-by fields),
// handed to `sink` as they are read.
Result<void> selectColumns(const app::Context& ctx, QueryState& q,
                           const std::vector<AggregateFunc>& aggregates, bool grouped,
                           const RowSink& sink) {
  auto st = prepare(ctx, q);
  if (!st) return std::unexpected(st.error());
  // A copy, because the aggregate names are appended to it below; the query keeps its own list.
  std::vector<std::string> fields = QueryAccess::Fields(q);
  if (fields.empty() && aggregates.empty()) {
    fields = recordColumns(QueryAccess::Entity(q), fields, false);
  }
  std::vector<std::string> columns;
  for (const auto& f : fields) columns.push_back(st->selector.C(f));
  // Joined before the aggregates are added, so GROUP BY names the fields alone: one field and one
  // aggregate give two selected columns but one grouping column.
  std::string groupBy = grouped ? fmt::format("{}", fmt::join(columns, ", ")) : "";
  for (const auto& a : aggregates) columns.push_back(a.apply(st->selector));
  // Asked once C and apply have both used the selector, so a problem it holds ends the read before
  // a statement is sent.
  if (st->selector.Problem()) return std::unexpected(*st->selector.Problem());
  std::vector<sql::Value> args;
  // distinct(q) is ignored for a grouping.
  std::string text = fmt::format("SELECT {}{} FROM {}", !grouped && distinct(q) ? "DISTINCT " : "",
                                 fmt::join(columns, ", "), st->from);
  text += tail(q, st->selector, args, true, true, groupBy);
  // Appended in the order the aggregates joined columns, so fields[i] names result column i.
  for (const auto& a : aggregates) fields.push_back(a.name);
  // The sink gets the names before the first row, and even when no row follows; an error from it
  // means the statement isn't run.
  if (auto r = sink.columns(fields); !r) return r;
  return QueryAccess::ConfigOf(q)->driver->Query(ctx, text, args, sink.row);
}

// The whole result of selectColumns, as interceptors see it.
Result<ScanRows> selectAllColumns(const app::Context& ctx, QueryState& q,
                                  const std::vector<AggregateFunc>& aggregates, bool grouped) {
  ScanRows out;
  RowSink sink{[&](const std::vector<std::string>& columns) -> Result<void> {
                 out.columns = columns;
                 return {};
               },
               [&](const Row& row) -> Result<void> {
                 detail::ReadRow(row, out.rows.emplace_back());
                 return {};
               }};
  if (auto r = selectColumns(ctx, q, aggregates, grouped, sink); !r) {
    return std::unexpected(r.error());
  }
  return out;
}

}  // namespace

// Without interceptors the rows reach the sink as the driver reads them. With them, the whole
// result is held in memory and the sink hears nothing until the chain has succeeded; its names and
// rows are then those the chain returned, which may differ from what was read.
Result<void> streamColumns(const app::Context& ctx, QueryState& q, std::string_view op,
                           const std::vector<AggregateFunc>& aggregates, bool grouped,
                           const RowSink& sink) {
  if (!intercepts(q)) {
    OpScope scope(q, op);
    return selectColumns(ctx, q, aggregates, grouped, sink);
  }
  // Spelled out as std::function because intercepted deduces its result type from it, which a bare
  // lambda would not allow. It reads with the context and query the chain passes in, not the outer
  // ones.
  std::function<Result<ScanRows>(const app::Context&, QueryState&)> base =
      [&](const app::Context& c, QueryState& s) {
        return selectAllColumns(c, s, aggregates, grouped);
      };
  auto all = intercepted(ctx, q, op, base);
  if (!all) return std::unexpected(all.error());
  if (auto r = sink.columns(all->columns); !r) return r;
  for (const auto& values : all->rows) {
    if (auto r = sink.row(Row(all->columns, values)); !r) return r;
  }
  return {};
}

}  // namespace detail

template <class Q>
Result<void> Selection<Q>::eachRow(const app::Context& ctx, const RowSink& sink) {
  return detail::streamColumns(ctx, *this, "Select", aggregates_, false, sink);
}

// Aggregates are not counted: two fields and one aggregate give 2, aggregates alone give 0.
template <class Q>
size_t Selection<Q>::selectedFields() {
  return QueryAccess::Fields(*this).size();
}

template <class Q>
Result<void> Grouping<Q>::eachRow(const app::Context& ctx, const RowSink& sink) {
  return detail::streamColumns(ctx, query_, "GroupBy", aggregates_, true, sink);
}

template <class Q>
size_t Grouping<Q>::selectedFields() {
  return QueryAccess::Fields(query_).size();
}

// The member templates are defined in this source file, so a further query type needs its own
// lines here or its callers fail to link.
template class Selection<BookQuery>;
template class Selection<IllustQuery>;
template class Selection<TagQuery>;
template class Selection<TagAliasQuery>;
template class Grouping<BookQuery>;
template class Grouping<IllustQuery>;
template class Grouping<TagQuery>;
template class Grouping<TagAliasQuery>;

}  // namespace vistrelle::store
