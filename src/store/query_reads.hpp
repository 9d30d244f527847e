#pragma once

// The reads behind the builders' final calls, each in the file of its job: records with their
// edges loaded eagerly (query_edges.cpp), identifiers and selected columns (query_columns.cpp),
// counts kept in the count cache (query_count.cpp).

#include <memory>
#include <string_view>
#include <vector>

#include "app/context.hpp"
#include "store/engine.hpp"

namespace vistrelle::store::detail {

// A copy of a query, so that a read made from it does not change the builder it came from.
std::unique_ptr<QueryState> copyOf(const QueryState& q);

// The records of `q` through its entity's interceptors, their requested edges loaded.
template <class E>
Result<std::vector<std::shared_ptr<E>>> selectAll(const app::Context& ctx, QueryState& q);

Result<std::vector<int64_t>> selectIDs(const app::Context& ctx, QueryState& q);

Result<int64_t> selectCount(const app::Context& ctx, QueryState& q);
// The links over the many-to-many edge `edgeName` of the rows `q` selects.
Result<int64_t> selectLinkCount(const app::Context& ctx, QueryState& q, std::string_view edgeName);

// A selection's rows for `sink`: straight from the statement, or, when interceptors wrap the
// query, from the whole result they return.
Result<void> streamColumns(const app::Context& ctx, QueryState& q, std::string_view op,
                           const std::vector<AggregateFunc>& aggregates, bool grouped,
                           const RowSink& sink);

}  // namespace vistrelle::store::detail
