// Counts: COUNT statements whose answers are kept in the count cache until the next committed
// write.

#include <fmt/format.h>

#include "store/count_cache.hpp"
#include "store/query_reads.hpp"
#include "store/query_statement.hpp"
#include "store/text.hpp"

namespace vistrelle::store::detail {

namespace {

// Runs a statement answering one number. Outside a transaction the answer is kept until the next
// committed write, and asked again only after it.
Result<int64_t> countOnce(const app::Context& ctx, const Config& config, const std::string& text,
                          const std::vector<sql::Value>& args) {
  const std::optional<uint64_t> commits = config.driver->Commits();
  std::string key;
  if (commits) {
    key = CountCache::Key(text, args);
    if (auto kept = config.counts->Find(*commits, key)) return *kept;
  }
  int64_t n = 0;
  auto r = config.driver->Query(ctx, text, args, [&](const Row& row) -> Result<void> {
    n = row.Int(0);
    return {};
  });
  if (!r) return std::unexpected(r.error());
  if (commits) {
    config.counts->Keep(*commits, config.driver->Commits().value_or(*commits + 1), std::move(key),
                        n);
  }
  return n;
}

}  // namespace

Result<int64_t> selectCount(const app::Context& ctx, QueryState& q) {
  auto st = prepare(ctx, q);
  if (!st) return std::unexpected(st.error());
  std::vector<sql::Value> args;
  const auto& fields = QueryAccess::Fields(q);
  std::string what;
  if (fields.empty()) {
    // "id" is never NULL, and SQLite counts "*" from its smallest index instead of every row.
    what = "*";
  } else {
    std::vector<std::string> columns;
    for (const auto& f : fields) columns.push_back(st->selector.C(f));
    what = fmt::format("{}", fmt::join(columns, ", "));
    if (QueryAccess::Unique(q).value_or(false)) what = "DISTINCT " + what;
  }
  std::string text = fmt::format("SELECT COUNT({}) FROM {}", what, st->from);
  text += tail(q, st->selector, args, false, false);
  return countOnce(ctx, *QueryAccess::ConfigOf(q), text, args);
}

Result<int64_t> selectLinkCount(const app::Context& ctx, QueryState& q, std::string_view edgeName) {
  const schema::Entity& entity = QueryAccess::Entity(q);
  const schema::Edge* edge = schema::FindEdge(entity, edgeName, schema::EdgeKind::ManyToMany);
  if (edge == nullptr) {
    return std::unexpected(Error::Plain(fmt::format("store: {} has no many-to-many edge {}",
                                                    entity.name, detail::QuoteText(edgeName))));
  }
  auto st = prepare(ctx, q);
  if (!st) return std::unexpected(st.error());
  std::vector<sql::Value> args;
  const std::string join = sql::Quote(edge->table);
  std::string text = fmt::format("SELECT COUNT(*) FROM {} WHERE {}.{} IN (SELECT {} FROM {}", join,
                                 join, sql::Quote(edge->inverse ? edge->column1 : edge->column0),
                                 st->selector.C("id"), st->from);
  text += tail(q, st->selector, args, true, true) + ")";
  return countOnce(ctx, *QueryAccess::ConfigOf(q), text, args);
}

}  // namespace vistrelle::store::detail
