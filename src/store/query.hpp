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
#include <utility>
#include <vector>

#include <boost/describe.hpp>
#include <boost/mp11/algorithm.hpp>

#include "app/context.hpp"
#include "store/config.hpp"
#include "store/driver.hpp"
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

template <class Q>
class Selection;
template <class Q>
class Grouping;

// The state of a query, shared by every entity.
class QueryState : public QueryNode {
 protected:
  QueryState(const schema::Entity& entity, std::shared_ptr<const Config> config);
  QueryState(const QueryState& other);
  QueryState& operator=(const QueryState& other);

  void where(std::vector<predicate::Apply> ps);
  void order(predicate::Apply o) { order_.push_back(std::move(o)); }
  void linkOrder(bool on) { linkOrder_ = on; }
  // The requested fields (a selection adds to them, a grouping sets them).
  void addFields(std::vector<std::string> fields);
  void setFields(std::vector<std::string> fields) { fields_ = std::move(fields); }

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
  bool linkOrder_ = false;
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
  // As the load of a many-to-many edge: each owner's neighbours in the order of the rows read (the
  // query's own order, if any, then the order in which the links were made) rather than in the
  // order in which they first appear among all the owners'. A book's pages keep the order they
  // were added in. No effect on any other read.
  Self& InLinkOrder() {
    linkOrder(true);
    return self();
  }
  // Reads only `id` and these fields into the records, as a selection's All does, on this query
  // itself: for the query of an edge load given to With<Edge>, which a selection cannot be. An
  // export of every illustration's tag names then builds no full tag for each link.
  template <class... S>
  Self& SelectFields(std::string field, S... more) {
    addFields({std::move(field), std::string(more)...});
    return self();
  }
  Self Clone() const { return self(); }

  // Selects the given columns; running the selection returns them (Strings, Ints, Scan...).
  template <class... S>
  Selection<Self> Select(std::string field, S... more);
  // A selection of the requested fields (none: only the aggregates) with these aggregates.
  template <class... A>
  Selection<Self> Aggregate(AggregateFunc fn, A... more);
  // Groups the rows by these fields; the grouping reads them with its aggregates.
  template <class... S>
  Grouping<Self> GroupBy(std::string field, S... more);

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

// The rows a selection or grouping read: the column names and each row's values in order.
struct ScanRows {
  std::vector<std::string> columns;
  std::vector<std::vector<sql::Value>> rows;
};

// Receives the rows of a selection one at a time: the column names, then each row while it is
// current.
struct RowSink {
  std::function<Result<void>(const std::vector<std::string>& columns)> columns;
  RowFn row;
};

namespace detail {
// Reads a column value into a destination of the caller's type; false when it does not fit. NULL
// reads as the zero value (as nothing into an optional).
bool ReadValue(const sql::Value& v, std::string& out);
// A text value is moved, not copied.
bool ReadValue(sql::Value&& v, std::string& out);
bool ReadValue(const sql::Value& v, int64_t& out);
bool ReadValue(const sql::Value& v, double& out);
bool ReadValue(const sql::Value& v, bool& out);
bool ReadValue(const sql::Value& v, Time& out);
template <class T>
requires(std::is_integral_v<T> && !std::is_same_v<T, bool> &&
         !std::is_same_v<T, int64_t>) bool ReadValue(const sql::Value& v, T& out) {
  int64_t wide = 0;
  if (!ReadValue(v, wide)) return false;
  out = static_cast<T>(wide);
  return true;
}
template <class T>
bool ReadValue(const sql::Value& v, std::optional<T>& out) {
  if (std::holds_alternative<std::monostate>(v)) {
    out.reset();
    return true;
  }
  T value{};
  if (!ReadValue(v, value)) return false;
  out = std::move(value);
  return true;
}
template <class T>
bool ReadValue(sql::Value&& v, T& out) {
  return ReadValue(std::as_const(v), out);
}
// The row's values in column order, into `out`.
void ReadRow(const Row& row, std::vector<sql::Value>& out);
// The column of `columns` named `name`: exactly, else ignoring ASCII letter case; -1 when none.
int ColumnIndex(const std::vector<std::string>& columns, std::string_view name);
Error ScanTypeError(const sql::Value& v, std::string_view column);
// "mismatch number of scan values" for a single-value scan of `columns` columns.
Error ScanColumnsError(size_t columns);
}  // namespace detail

// The reading side shared by selections and groupings: the rows scanned into the caller's records
// (columns matched to members by name) or plain values, and the single-column reads. Those fail
// with "store: Strings is not achievable when selecting more than 1 field" and the like.
class ColumnScan {
 public:
  // One T per row. A T described with BOOST_DESCRIBE_STRUCT receives each column in the member
  // of the same name (an aggregate's column is its function: "count", "max", "min", "sum",
  // "mean"); any other T receives the only column.
  template <class T>
  Result<void> Scan(const app::Context& ctx, std::vector<T>& out);
  template <class T>
  void ScanX(const app::Context& ctx, std::vector<T>& out) {
    ValueOrThrow(Scan(ctx, out));
  }

  // Hands each row to `onRow` while it is current, nothing copied or kept: its columns (the
  // selected fields in order, then the aggregates) read straight from the statement. For turning
  // a large read into something else, a reply, without records in between; an error from `onRow`
  // stops the read.
  Result<void> Each(const app::Context& ctx, const RowFn& onRow);

  Result<std::vector<std::string>> Strings(const app::Context& ctx);
  Result<std::vector<int64_t>> Ints(const app::Context& ctx);
  Result<std::vector<double>> Float64s(const app::Context& ctx);
  Result<std::vector<bool>> Bools(const app::Context& ctx);
  // The only value; NotFoundError(label) when there is none.
  Result<std::string> String(const app::Context& ctx);
  Result<int64_t> Int(const app::Context& ctx);
  Result<double> Float64(const app::Context& ctx);
  Result<bool> Bool(const app::Context& ctx);
  std::vector<std::string> StringsX(const app::Context& ctx);
  std::vector<int64_t> IntsX(const app::Context& ctx);
  std::vector<double> Float64sX(const app::Context& ctx);
  std::vector<bool> BoolsX(const app::Context& ctx);
  std::string StringX(const app::Context& ctx);
  int64_t IntX(const app::Context& ctx);
  double Float64X(const app::Context& ctx);
  bool BoolX(const app::Context& ctx);

 protected:
  ColumnScan() = default;
  ColumnScan(const ColumnScan&) = default;
  ColumnScan& operator=(const ColumnScan&) = default;
  ~ColumnScan() = default;

  // Runs the statement, handing the rows over one at a time, none of them kept: the column names
  // first, then each row. Without an interceptor that wraps the query the rows come straight from
  // the statement; otherwise the interceptors see the whole ScanRows first.
  virtual Result<void> eachRow(const app::Context& ctx, const RowSink& sink) = 0;
  virtual size_t selectedFields() = 0;
  virtual const QueryNode& node() = 0;

 private:
  template <class T>
  Result<std::vector<T>> column(const app::Context& ctx, std::string_view name);
  template <class T>
  Result<T> only(const app::Context& ctx, std::string_view name);
};

// A selection of some columns (and aggregates) of a query. It is the query too: every builder
// operation works on it, and running All returns records with only the selected fields filled.
template <class Q>
class Selection : public Q, public ColumnScan {
 public:
  using Record = typename Q::Record;

  explicit Selection(Q query) : Q(std::move(query)) {}

  template <class... A>
  Selection& Aggregate(AggregateFunc fn, A... more) {
    aggregates_.push_back(std::move(fn));
    (aggregates_.push_back(std::move(more)), ...);
    return *this;
  }
  // The builder operations, kept on the selection so that a chain stays one.
  template <class... Ps>
  Selection& Where(Ps... ps) {
    Q::Where(std::move(ps)...);
    return *this;
  }
  Selection& Where(const std::vector<store::Predicate<Record>>& ps) {
    Q::Where(ps);
    return *this;
  }
  Selection& Limit(int64_t n) {
    Q::Limit(n);
    return *this;
  }
  Selection& Offset(int64_t n) {
    Q::Offset(n);
    return *this;
  }
  Selection& Unique(bool unique) {
    Q::Unique(unique);
    return *this;
  }
  template <class... Os>
  Selection& Order(Os... os) {
    Q::Order(std::move(os)...);
    return *this;
  }
  Selection Clone() const { return *this; }

 protected:
  Result<void> eachRow(const app::Context& ctx, const RowSink& sink) override;
  size_t selectedFields() override;
  const QueryNode& node() override { return *this; }

 private:
  std::vector<AggregateFunc> aggregates_;
};

// The rows of a query grouped by some fields, read with aggregates.
template <class Q>
class Grouping : public ColumnScan {
 public:
  // `query`'s requested fields are the group-by fields.
  explicit Grouping(Q query) : query_(std::move(query)) {}

  template <class... A>
  Grouping& Aggregate(AggregateFunc fn, A... more) {
    aggregates_.push_back(std::move(fn));
    (aggregates_.push_back(std::move(more)), ...);
    return *this;
  }

 protected:
  Result<void> eachRow(const app::Context& ctx, const RowSink& sink) override;
  size_t selectedFields() override;
  const QueryNode& node() override { return query_; }

 private:
  Q query_;
  std::vector<AggregateFunc> aggregates_;
};

template <class E, class Self>
template <class... S>
Selection<Self> QueryBuilder<E, Self>::Select(std::string field, S... more) {
  Selection<Self> s(self());
  s.addFields({std::move(field), std::string(more)...});
  return s;
}

template <class E, class Self>
template <class... A>
Selection<Self> QueryBuilder<E, Self>::Aggregate(AggregateFunc fn, A... more) {
  Selection<Self> s(self());
  s.Aggregate(std::move(fn), std::move(more)...);
  return s;
}

template <class E, class Self>
template <class... S>
Grouping<Self> QueryBuilder<E, Self>::GroupBy(std::string field, S... more) {
  Self q = self();
  q.setFields({std::move(field), std::string(more)...});
  return Grouping<Self>(std::move(q));
}

template <class T>
Result<void> ColumnScan::Scan(const app::Context& ctx, std::vector<T>& out) {
  std::vector<T> values;
  std::vector<std::string> names;
  if constexpr (boost::describe::has_describe_members<T>::value) {
    using Members = boost::describe::describe_members<T, boost::describe::mod_public>;
    std::vector<int> columnOf;  // each member's column, or -1
    RowSink sink;
    sink.columns = [&](const std::vector<std::string>& columns) -> Result<void> {
      names = columns;
      // Every column must have its member.
      std::vector<bool> taken(columns.size());
      boost::mp11::mp_for_each<Members>([&](auto member) {
        int i = detail::ColumnIndex(columns, member.name);
        columnOf.push_back(i);
        if (i >= 0) taken[i] = true;
      });
      for (size_t i = 0; i < taken.size(); ++i) {
        if (!taken[i]) {
          return std::unexpected(
              Error::Plain("store: missing struct field for column: " + columns[i]));
        }
      }
      return {};
    };
    std::vector<sql::Value> row;
    sink.row = [&](const Row& current) -> Result<void> {
      detail::ReadRow(current, row);
      T& value = values.emplace_back();
      Result<void> read;
      size_t m = 0;
      boost::mp11::mp_for_each<Members>([&](auto member) {
        int i = columnOf[m++];
        if (!read || i < 0) return;
        if (!detail::ReadValue(std::move(row[i]), value.*member.pointer)) {
          read = std::unexpected(detail::ScanTypeError(row[i], names[i]));
        }
      });
      return read;
    };
    if (auto r = eachRow(ctx, sink); !r) return r;
  } else {
    RowSink sink;
    sink.columns = [&](const std::vector<std::string>& columns) -> Result<void> {
      if (columns.size() != 1) return std::unexpected(detail::ScanColumnsError(columns.size()));
      names = columns;
      return {};
    };
    sink.row = [&](const Row& current) -> Result<void> {
      T value{};
      sql::Value column = current.Value(0);
      if (!detail::ReadValue(std::move(column), value)) {
        return std::unexpected(detail::ScanTypeError(column, names[0]));
      }
      values.push_back(std::move(value));
      return {};
    };
    if (auto r = eachRow(ctx, sink); !r) return r;
  }
  out = std::move(values);
  return {};
}

}  // namespace vistrelle::store
