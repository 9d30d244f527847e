#pragma once

// The generic query builder. A query describes a read of one entity: predicates, order, limit and
// offset, the columns, and the edges to load with it; nothing is read until a running operation
// (All, Only, First, IDs, Count, Exist...) is called. The typed builders (TagQuery...) derive from
// QueryBuilder<E, Self> and add their With<Edge> and Query<Edge> operations.

#include <any>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/context.hpp"
#include "store/config.hpp"
#include "store/error.hpp"
#include "store/predicate.hpp"
#include "store/records.hpp"
#include "store/schema.hpp"

namespace vistrelle::store {

namespace detail {
struct QueryAccess;
}

// What every query builder is, seen by interceptors: its entity and the operation being run.
class QueryNode {
 public:
  virtual ~QueryNode();
  // "Book", "Illust", "Tag", "TagAlias"
  std::string_view Type() const { return entity_->name; }
  // The running operation ("All", "Only", "Count"...), empty before it runs.
  const std::string& OpName() const { return opName_; }
  virtual std::unique_ptr<QueryNode> CloneNode() const = 0;

 protected:
  explicit QueryNode(const schema::Entity& entity) : entity_(&entity) {}
  QueryNode(const QueryNode&) = default;
  QueryNode& operator=(const QueryNode&) = default;

 private:
  friend struct detail::QueryAccess;
  const schema::Entity* entity_;
  std::string opName_;
};

template <class E>
class Selection;

// The state of a query, shared by every entity.
class QueryState : public QueryNode {
 protected:
  QueryState(const schema::Entity& entity, std::shared_ptr<const Config> config);
  QueryState(const QueryState& other);
  QueryState& operator=(const QueryState& other);

  void where(std::vector<predicate::Apply> ps);
  void order(predicate::Apply o) { order_.push_back(std::move(o)); }
  void addFields(std::vector<std::string> fields);

 private:
  friend struct detail::QueryAccess;
  std::shared_ptr<const Config> config_;
  std::vector<Interceptor> interceptors_;
  std::vector<predicate::Apply> predicates_;
  std::vector<predicate::Apply> order_;
  std::optional<int64_t> limit_;
  std::optional<int64_t> offset_;
  std::optional<bool> unique_;
  std::vector<std::string> fields_;
  bool withForeignKeys_ = false;
  // Per edge of the entity: the query that loads it, when requested.
  std::array<std::shared_ptr<QueryState>, 4> with_;
  // For a traversal: the condition selecting the neighbours of the source query's rows, given
  // the statement being built.
  std::function<Result<sql::Expr>(const app::Context&, const sql::Selector&)> source_;
};

template <class E, class Self>
class QueryBuilder : public QueryState {
 public:
  using Record = E;
  using Records = std::vector<std::shared_ptr<E>>;

  template <class... Ps>
  Self& Where(Ps... ps) {
    static_assert((std::is_same_v<Ps, store::Predicate<E>> && ...),
                  "Where takes predicates of this query's entity");
    where({std::move(ps.apply)...});
    return self();
  }
  Self& Where(const std::vector<store::Predicate<E>>& ps) {
    where(predicate::Unwrap(ps));
    return self();
  }
  Self& Limit(int64_t n);
  Self& Offset(int64_t n);
  Self& Unique(bool unique);
  template <class... Os>
  Self& Order(Os... os) {
    (order(store::OrderOption<E>(std::move(os)).apply), ...);
    return self();
  }
  Self Clone() const { return self(); }

  // Selects the given columns; running the selection returns them (Strings, Ints, Scan...).
  template <class... S>
  Selection<E> Select(std::string field, S... more);

  Result<Records> All(const app::Context& ctx);
  Records AllX(const app::Context& ctx);
  // The first row, or NotFoundError(label). Overwrites any limit set.
  Result<std::shared_ptr<E>> First(const app::Context& ctx);
  // The first row, or nullptr when there is none.
  std::shared_ptr<E> FirstX(const app::Context& ctx);
  Result<int64_t> FirstID(const app::Context& ctx);
  // The first id, or 0 when there is none.
  int64_t FirstIDX(const app::Context& ctx);
  // The only row: NotFoundError when none, NotSingularError when two or more match.
  Result<std::shared_ptr<E>> Only(const app::Context& ctx);
  std::shared_ptr<E> OnlyX(const app::Context& ctx);
  Result<int64_t> OnlyID(const app::Context& ctx);
  int64_t OnlyIDX(const app::Context& ctx);
  Result<std::vector<int64_t>> IDs(const app::Context& ctx);
  std::vector<int64_t> IDsX(const app::Context& ctx);
  Result<int64_t> Count(const app::Context& ctx);
  int64_t CountX(const app::Context& ctx);
  // The number of links over the many-to-many `edge` ("tags", "illusts"...) from the matching
  // rows, counted on the join table alone: for a query matching one row, how many neighbours it
  // has. Like Count, answered from memory until the next committed write.
  Result<int64_t> CountLinks(std::string_view edge, const app::Context& ctx);
  Result<bool> Exist(const app::Context& ctx);
  bool ExistX(const app::Context& ctx);

  std::unique_ptr<QueryNode> CloneNode() const override { return std::make_unique<Self>(self()); }

 protected:
  QueryBuilder(const schema::Entity& entity, std::shared_ptr<const Config> config)
      : QueryState(entity, std::move(config)) {}

  // Keeps `target`, configured by each of `fns`, as the query loading edge `edge`.
  template <class Target, class... F>
  Self& with(size_t edge, Target target, F&&... fns) {
    (fns(target), ...);
    setWith(edge, std::make_shared<Target>(std::move(target)));
    return self();
  }
  void setWith(size_t edge, std::shared_ptr<QueryState> q);
  const std::shared_ptr<const Config>& config() const;

 private:
  Self& self() { return static_cast<Self&>(*this); }
  const Self& self() const { return static_cast<const Self&>(*this); }
};

// A selection of some columns of a query. The single-column helpers fail with "store: Strings is
// not achievable when selecting more than 1 field" and the like.
template <class E>
class Selection {
 public:
  Selection(std::unique_ptr<QueryNode> query, std::vector<std::string> fields);

  // Every selected row as the column values in order.
  Result<std::vector<std::vector<sql::Value>>> Rows(const app::Context& ctx);
  Result<std::vector<std::string>> Strings(const app::Context& ctx);
  Result<std::vector<int64_t>> Ints(const app::Context& ctx);
  Result<std::vector<double>> Float64s(const app::Context& ctx);
  Result<std::vector<bool>> Bools(const app::Context& ctx);
  Result<std::string> String(const app::Context& ctx);
  Result<int64_t> Int(const app::Context& ctx);
  Result<double> Float64(const app::Context& ctx);
  Result<bool> Bool(const app::Context& ctx);
  std::vector<std::string> StringsX(const app::Context& ctx);
  std::vector<int64_t> IntsX(const app::Context& ctx);
  std::string StringX(const app::Context& ctx);
  int64_t IntX(const app::Context& ctx);
  // The records with only the selected fields filled.
  Result<std::vector<std::shared_ptr<E>>> All(const app::Context& ctx);

 private:
  std::unique_ptr<QueryNode> query_;
  std::vector<std::string> fields_;
};

template <class E, class Self>
template <class... S>
Selection<E> QueryBuilder<E, Self>::Select(std::string field, S... more) {
  return Selection<E>(CloneNode(), {std::move(field), std::string(more)...});
}

}  // namespace vistrelle::store
