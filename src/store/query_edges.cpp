// Records read with their edges loaded eagerly: one statement for the records, then one per
// requested edge and level, the neighbours shared between the records that name them.

#include <algorithm>
#include <ranges>
#include <unordered_map>

#include <fmt/format.h>
#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "store/engine.hpp"
#include "store/query_interception.hpp"
#include "store/query_reads.hpp"
#include "store/query_rows.hpp"
#include "store/query_statement.hpp"
#include "store/text.hpp"

namespace vistrelle::store::detail {

namespace {

// A join that eager loading of a many-to-many edge adds to the neighbour query: the rows come
// with the owner's id first.
struct Join {
  const schema::Edge* edge;
  std::vector<int64_t> owners;
};

// The rows of a many-to-many load as read: (neighbour id, owner id) each.
using Links = std::vector<std::pair<int64_t, int64_t>>;

template <class E>
struct Loaded {
  std::vector<std::shared_ptr<E>> records;
  Links links;  // with a join
};

template <class E>
Result<void> loadEdges(const app::Context& ctx, QueryState& q,
                       std::vector<std::shared_ptr<E>>& records);

// The main read of All: records (one per distinct id when joined), then their edges.
template <class E>
Result<Loaded<E>> selectRecords(const app::Context& ctx, QueryState& q, const Join* join) {
  auto st = prepare(ctx, q);
  if (!st) return std::unexpected(st.error());
  const schema::Entity& entity = Traits<E>::Entity();
  bool parentRequested = false;
  detail::ForIndex<std::tuple_size_v<decltype(Traits<E>::kEdges)>>([&](auto i) {
    if (entity.edges[i].kind == schema::EdgeKind::ManyToOne && QueryAccess::With(q)[i]) {
      parentRequested = true;
    }
  });
  const bool foreignKey = parentRequested || QueryAccess::WithForeignKeys(q);
  const auto& fields = QueryAccess::Fields(q);
  std::optional<ColumnPlan> requested;
  const ColumnPlan& plan =
      fields.empty() ? everyFieldPlan<E>(foreignKey)
                     : requested.emplace(columnPlan<E>(recordColumns(entity, fields, foreignKey)));
  const auto& names = plan.names;
  const auto& slots = plan.slots;
  std::vector<sql::Value> args;
  std::string text = "SELECT ";
  text.reserve(256);
  if (join) {
    const schema::Edge& edge = *join->edge;
    // The join table's column naming the owner and the one naming this (target) row.
    std::string_view ownerColumn = edge.inverse ? edge.column1 : edge.column0;
    std::string_view targetColumn = edge.inverse ? edge.column0 : edge.column1;
    std::string joinTable = sql::Quote(edge.table);
    std::string owner = joinTable + "." + sql::Quote(ownerColumn);
    text += owner;
    text += ", ";
    text += plan.list;
    text += " FROM ";
    text += st->from;
    text += fmt::format(" JOIN {} ON {}.{} = {}", joinTable, joinTable, sql::Quote(targetColumn),
                        st->selector.C("id"));
    std::vector<sql::Value> ownerArgs(join->owners.begin(), join->owners.end());
    st->selector.Where(predicate::InList(owner, ownerArgs));
    // The join table's rows are the links in the order they were made.
    if (QueryAccess::LinkOrder(q)) st->selector.OrderBy(joinTable + ".rowid");
  } else {
    if (distinct(q)) text += "DISTINCT ";
    text += plan.list;
    text += " FROM ";
    text += st->from;
  }
  text += tail(q, st->selector, args, true, true);

  Loaded<E> out;
  boost::unordered_flat_set<int64_t> seen;  // target ids, when joined (no allocation per id)
  const auto& config = QueryAccess::ConfigOf(q);
  const int offset = join ? 1 : 0;
  auto r = config->driver->Query(ctx, text, args, [&](const Row& row) -> Result<void> {
    if (join) {
      const int64_t id = row.Int(1);
      out.links.emplace_back(id, row.Int(0));
      if (!seen.insert(id).second) return {};
    }
    auto record = std::make_shared<E>();
    if (auto a = assign(*record, names, slots, row, offset); !a) return a;
    RecordAccess::ConfigOf(*record) = config;
    out.records.push_back(std::move(record));
    return {};
  });
  if (!r) return std::unexpected(r.error());
  if (out.records.empty()) return out;
  if (auto l = loadEdges(ctx, q, out.records); !l) return std::unexpected(l.error());
  return out;
}
// All of `q` through its entity's interceptors: a query's own All, a selection's All and each edge
// load. With a join, `links` receives the rows' links.
template <class T>
Result<std::vector<std::shared_ptr<T>>> runAll(const app::Context& ctx, QueryState& q,
                                               const Join* join, Links* links) {
  std::function<Result<std::vector<std::shared_ptr<T>>>(const app::Context&, QueryState&)> base =
      [&](const app::Context& c, QueryState& s) -> Result<std::vector<std::shared_ptr<T>>> {
    auto loaded = selectRecords<T>(c, s, join);
    if (!loaded) return std::unexpected(loaded.error());
    if (links != nullptr) *links = std::move(loaded->links);
    return std::move(loaded->records);
  };
  return intercepted(ctx, q, "All", base);
}

// Gives each owner its neighbours in the order of `links`, the rows as read: a neighbour shared
// by several owners takes its place in each owner's own list.
template <class E, class T, auto member, class ByID>
Result<void> appendInLinkOrder(const schema::Edge& edge,
                               const std::vector<std::shared_ptr<T>>& neighbours,
                               const Links& links, const ByID& byID) {
  boost::unordered_flat_map<int64_t, const std::shared_ptr<T>*> byTarget;
  byTarget.reserve(neighbours.size());
  for (const auto& n : neighbours) byTarget.emplace(n->ID, &n);
  for (const auto& [target, owner] : links) {
    auto neighbour = byTarget.find(target);
    auto same = byID(owner);
    if (neighbour == byTarget.end() || same.empty()) {
      return std::unexpected(
          Error::Plain(fmt::format("unexpected {} node returned {}", detail::QuoteText(edge.name),
                                   neighbour == byTarget.end() ? target : owner)));
    }
    for (auto& o : same) (o.second->Edges.*member).push_back(*neighbour->second);
  }
  return {};
}

template <class E>
Result<void> loadEdges(const app::Context& ctx, QueryState& q,
                       std::vector<std::shared_ptr<E>>& records) {
  const schema::Entity& entity = Traits<E>::Entity();
  Result<void> result;
  detail::ForIndex<std::tuple_size_v<decltype(Traits<E>::kEdges)>>([&](auto i) {
    const auto& with = QueryAccess::With(q)[i];
    if (!result || !with) return;
    constexpr auto member = std::get<i>(Traits<E>::kEdges);
    using Edge = detail::EdgeOf<decltype(member)>;
    using T = typename Edge::Target;
    const schema::Edge& edge = entity.edges[i];
    for (auto& r : records) RecordAccess::Loaded(r->Edges)[i] = true;
    auto tq = copyOf(*with);

    if constexpr (Edge::kUnique) {
      // Many-to-one: the owners name their neighbour in their own foreign key.
      std::vector<int64_t> ids;
      std::unordered_multimap<int64_t, E*> byForeignKey;
      for (auto& r : records) {
        auto fk = RecordAccess::ForeignKeyOf(*r);
        if (!fk) continue;
        if (!byForeignKey.contains(*fk)) ids.push_back(*fk);
        byForeignKey.emplace(*fk, r.get());
      }
      if (ids.empty()) return;
      QueryAccess::Predicates(*tq).push_back(predicate::FieldIn("id", predicate::Values(ids)));
      auto loaded = runAll<T>(ctx, *tq, nullptr, nullptr);
      if (!loaded) {
        result = std::unexpected(loaded.error());
        return;
      }
      for (auto& neighbour : *loaded) {
        auto [first, last] = byForeignKey.equal_range(neighbour->ID);
        for (auto it = first; it != last; ++it) (it->second->Edges.*member) = neighbour;
        if (first == last) {
          result = std::unexpected(
              Error::Plain(fmt::format("unexpected foreign-key {} returned {}",
                                       detail::QuoteText(edge.column0), neighbour->ID)));
          return;
        }
      }
    } else {
      // The owners' ids, each once in the order read, and the owners by id (a flat sorted list:
      // a page holds a few dozen).
      std::vector<int64_t> ids;
      boost::unordered_flat_set<int64_t> seen;
      std::vector<std::pair<int64_t, E*>> owners;
      owners.reserve(records.size());
      for (auto& r : records) {
        (r->Edges.*member).clear();
        if (seen.insert(r->ID).second) ids.push_back(r->ID);
        owners.emplace_back(r->ID, r.get());
      }
      std::ranges::stable_sort(owners, {}, &std::pair<int64_t, E*>::first);
      auto byID = [&](int64_t id) {
        return std::ranges::equal_range(owners, id, {}, &std::pair<int64_t, E*>::first);
      };
      if (edge.kind == schema::EdgeKind::ManyToMany) {
        Join join{&edge, ids};
        Links links;
        auto loaded = runAll<T>(ctx, *tq, &join, &links);
        if (!loaded) {
          result = std::unexpected(loaded.error());
          return;
        }
        if (QueryAccess::LinkOrder(*tq)) {
          result = appendInLinkOrder<E, T, member>(edge, *loaded, links, byID);
          return;
        }
        // Each neighbour's owners, in the order read, as one run of the links.
        std::ranges::stable_sort(links, {}, &Links::value_type::first);
        for (const auto& neighbour : *loaded) {
          auto linked =
              std::ranges::equal_range(links, neighbour->ID, {}, &Links::value_type::first);
          if (linked.empty()) {
            result = std::unexpected(Error::Plain(fmt::format(
                "unexpected {} node returned {}", detail::QuoteText(edge.name), neighbour->ID)));
            return;
          }
          for (int64_t owner : linked | std::views::values) {
            auto same = byID(owner);
            if (same.empty()) {
              result = std::unexpected(Error::Plain(fmt::format(
                  "unexpected {} node returned {}", detail::QuoteText(edge.name), owner)));
              return;
            }
            for (auto& o : same) (o.second->Edges.*member).push_back(neighbour);
          }
        }
      } else {
        // One-to-many: each neighbour names its owner in its foreign key.
        QueryAccess::WithForeignKeys(*tq) = true;
        QueryAccess::Predicates(*tq).push_back(
            predicate::FieldIn(std::string(edge.column0), predicate::Values(ids)));
        auto loaded = runAll<T>(ctx, *tq, nullptr, nullptr);
        if (!loaded) {
          result = std::unexpected(loaded.error());
          return;
        }
        for (auto& neighbour : *loaded) {
          auto fk = RecordAccess::ForeignKeyOf(*neighbour);
          if (!fk) {
            result = std::unexpected(
                Error::Plain(fmt::format("foreign-key {} is nil for node {}",
                                         detail::QuoteText(edge.column0), neighbour->ID)));
            return;
          }
          auto same = byID(*fk);
          if (same.empty()) {
            result = std::unexpected(Error::Plain(
                fmt::format("unexpected referenced foreign-key {} returned {} for node {}",
                            detail::QuoteText(edge.column0), *fk, neighbour->ID)));
            return;
          }
          for (auto& o : same) (o.second->Edges.*member).push_back(neighbour);
        }
      }
    }
  });
  return result;
}

}  // namespace

template <class E>
Result<std::vector<std::shared_ptr<E>>> selectAll(const app::Context& ctx, QueryState& q) {
  return runAll<E>(ctx, q, nullptr, nullptr);
}

template Result<std::vector<std::shared_ptr<Book>>> selectAll<Book>(const app::Context&,
                                                                    QueryState&);
template Result<std::vector<std::shared_ptr<Illust>>> selectAll<Illust>(const app::Context&,
                                                                        QueryState&);
template Result<std::vector<std::shared_ptr<Tag>>> selectAll<Tag>(const app::Context&, QueryState&);
template Result<std::vector<std::shared_ptr<TagAlias>>> selectAll<TagAlias>(const app::Context&,
                                                                            QueryState&);

}  // namespace vistrelle::store::detail
