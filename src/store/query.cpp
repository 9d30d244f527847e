/*
 * Turns the state collected by the query builders into SQL statements, and their rows into
 * records, ids, counts or scanned columns. An operation names itself and passes through the
 * interceptors in `intercepted` or `streamColumns`, then reaches a select function, which calls
 * `prepare` for the conditions and ordering and `tail` for the text after FROM. `prepare` has to
 * run before `tail`, because it fills the selector that `tail` reads. Placeholders are positional,
 * so the text and its argument list grow in the same order throughout. A read of records ends in
 * `loadEdges`, which runs one more `runAll` for each requested edge and so recurses through nested
 * edge queries. Traversals run no statement of their own: they become a condition around the
 * owners' ids in the neighbour query.
 */
#include "store/query.hpp"

#include <algorithm>
#include <map>
#include <ranges>
#include <typeinfo>
#include <unordered_map>

#include <boost/unordered/unordered_flat_set.hpp>
#include <fmt/format.h>

#include "store/engine.hpp"
#include "store/text.hpp"
#include "store/time_column.hpp"

namespace vistrelle::store {

using detail::QueryAccess;
using detail::RecordAccess;

namespace {

// The position of `entity` among the schema's entities, found by address, so it must be one of the
// objects that list points to and not a copy. For another object the result is the list's size,
// which is no valid index.
size_t entityIndex(const schema::Entity& entity) {
  auto all = schema::Entities();
  return static_cast<size_t>(std::find(all.begin(), all.end(), &entity) - all.begin());
}

// Replaces a null configuration with a default one, so that a query's `config_` can be
// dereferenced without a null check. Whether there is a driver to run on is tested later, in
// `prepare`.
std::shared_ptr<const Config> orEmpty(std::shared_ptr<const Config> config) {
  return config ? std::move(config) : std::make_shared<const Config>();
}

// The pieces of a SELECT other than its columns.
struct Statement {
  // Holds the conditions and orderings with their arguments. Callers may still add conditions to
  // it until they call `tail`.
  sql::Selector selector;
  // The quoted table name. It carries no alias, so column references qualified with the table's
  // name resolve against it.
  std::string from;
};

// Checks the query and builds its FROM, WHERE and ORDER BY: predicates in order, then the
// traversal's source, then the ordering.
Result<Statement> prepare(const app::Context& ctx, QueryState& q) {
  // A failure at any step returns before a statement is sent. The checks come first, so a bad
  // interceptor or field name is reported ahead of a problem in a predicate.
  const schema::Entity& entity = QueryAccess::Entity(q);
  const auto& config = QueryAccess::ConfigOf(q);
  if (!config->driver) return std::unexpected(Error::Plain("store: the query has no driver"));
  // Traverse functions run here, before the fields, predicates and order are read from `q` below,
  // so what they change on the query takes effect in this very statement. Intercept functions are
  // left to `intercepted`, which wraps the whole operation.
  for (const Interceptor& i : QueryAccess::Interceptors(q)) {
    // One of the two functions is enough; an interceptor with neither could do nothing and is
    // reported instead of being passed over.
    if (!i.Intercept && !i.Traverse) {
      return std::unexpected(
          Error::Plain("store: uninitialized interceptor (missing runtime registration?)"));
    }
    if (i.Traverse) {
      if (auto r = i.Traverse(ctx, q); !r) return std::unexpected(r.error());
    }
  }
  // Requested fields are checked against the schema before they become part of any SQL text, and
  // the error carries the name of the first one that is not a column.
  for (const std::string& f : QueryAccess::Fields(q)) {
    if (!schema::ValidColumn(entity, f)) {
      return std::unexpected(ValidationError(
          f, Error::Plain(fmt::format("store: invalid field {} for query", detail::QuoteText(f)))));
    }
  }
  Statement st{sql::Selector(std::string(entity.table)), sql::Quote(entity.table)};
  // The order of the predicates is also the order in which their arguments are bound, so it must
  // stay the order in which they write their text.
  for (const auto& p : QueryAccess::Predicates(q)) p(st.selector);
  // For a traversal the source prepares the owners' query now, with this call's context, and
  // returns a condition on this table's columns. It can fail on its own, for example on an invalid
  // field of the owners' query.
  if (const auto& source = QueryAccess::Source(q)) {
    auto condition = source(ctx, st.selector);
    if (!condition) return std::unexpected(condition.error());
    st.selector.Where(std::move(*condition));
  }
  for (const auto& o : QueryAccess::Order(q)) o(st.selector);
  // Predicates and orderings return nothing, so a failure such as an unknown column is left in the
  // selector. It is looked up once, after all of them have run.
  if (st.selector.Problem()) return std::unexpected(*st.selector.Problem());
  return st;
}

// An explicit choice wins in both directions: Unique(false) on a traversal drops the DISTINCT it
// would otherwise get, and Unique(true) adds one to a plain query.
bool distinct(QueryState& q) {
  const auto& unique = QueryAccess::Unique(q);
  if (unique) return *unique;
  return static_cast<bool>(QueryAccess::Source(q));  // traversals are DISTINCT by default
}

// " WHERE ... GROUP BY ... ORDER BY ... LIMIT ? OFFSET ?", its arguments appended to `args`.
std::string tail(QueryState& q, const sql::Selector& s, std::vector<sql::Value>& args, bool ordered,
                 bool limited, std::string_view groupBy = {}) {
  std::string out;
  // The arguments of the conditions go in first, since WHERE holds the first placeholders of this
  // part. GROUP BY and ORDER BY add text without arguments, and LIMIT and OFFSET follow with
  // theirs, so `args` matches the placeholders from left to right.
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
    // Limit 20 with offset 40 gives " LIMIT ? OFFSET ?" bound to 20 and 40. A limit alone gives "
    // LIMIT ?", and with neither set nothing is added.
    const auto& limit = QueryAccess::Limit(q);
    const auto& offset = QueryAccess::Offset(q);
    if (limit || offset) {
      // An offset alone still needs a LIMIT to be valid SQL.
      out += " LIMIT ?";
      // Without a limit the bound is the largest signed 32-bit number, so offset 40 alone binds
      // 2147483647 and then 40.
      args.emplace_back(limit ? *limit : int64_t{2147483647});
      if (offset) {
        out += " OFFSET ?";
        args.emplace_back(*offset);
      }
    }
  }
  return out;
}

// The columns a full read of `entity` with the requested `fields` (none: all) selects
// (unqualified names).
std::vector<std::string> recordColumns(const schema::Entity& entity,
                                       const std::vector<std::string>& fields, bool foreignKey) {
  // "id" has to stay first: a joined read puts the owner's id in column 0 and takes this row's id
  // from column 1 before it looks at anything else.
  std::vector<std::string> columns{"id"};
  if (fields.empty()) {
    for (const auto& f : entity.fields) columns.emplace_back(f.column);
  } else {
    // Repeated names and a requested "id" are dropped, so fields of {"name", "id", "name"} give
    // {"id", "name"}. The order of the first mentions is kept.
    for (const auto& f : fields) {
      if (std::find(columns.begin(), columns.end(), f) == columns.end()) columns.push_back(f);
    }
  }
  // The foreign key is added when edge loading needs it, unless the caller requested it already.
  // An entity without one has an empty name here and gets no extra column.
  if (foreignKey && !entity.foreignKey.empty() &&
      std::find(columns.begin(), columns.end(), entity.foreignKey) == columns.end()) {
    columns.emplace_back(entity.foreignKey);
  }
  return columns;
}

// The names shown in error texts for a column's type. They follow Go's type names, so an integer
// column is reported as "int64" and NULL as "nil".
std::string_view typeName(ColumnType t) {
  switch (t) {
    case ColumnType::Integer:
      return "int64";
    case ColumnType::Float:
      return "float64";
    case ColumnType::Text:
      return "string";
    case ColumnType::Blob:
      return "[]uint8";
    case ColumnType::Null:
      return "nil";
  }
  return "unknown";
}

// Where each column of a record read goes, worked out once per statement from the column names
// instead of comparing names for every row.
struct ColumnSlot {
  // ID and ForeignKey have their own members in a record, Field goes to one of the entity's
  // fields, and Extra is kept by name in the record's values.
  enum Kind { ID, ForeignKey, Field, Extra } kind;
  size_t field = 0;  // for Field: the index in the entity's fields
};

// Gives one slot per name, in the same order, so slot i describes column i of the list. The id and
// the foreign key are tested before the fields, so a foreign key that is also listed as a field is
// read as a foreign key. A name that fits nothing becomes Extra and is not an error.
template <class E>
std::vector<ColumnSlot> columnSlots(const std::vector<std::string>& names) {
  const schema::Entity& entity = Traits<E>::Entity();
  std::vector<ColumnSlot> slots;
  slots.reserve(names.size());
  for (const std::string& name : names) {
    if (name == "id") {
      slots.push_back({ColumnSlot::ID});
    } else if (!entity.foreignKey.empty() && name == entity.foreignKey) {
      slots.push_back({ColumnSlot::ForeignKey});
    } else {
      auto f = std::find_if(entity.fields.begin(), entity.fields.end(),
                            [&](const schema::Field& field) { return field.column == name; });
      if (f == entity.fields.end()) {
        slots.push_back({ColumnSlot::Extra});
      } else {
        slots.push_back({ColumnSlot::Field, static_cast<size_t>(f - entity.fields.begin())});
      }
    }
  }
  return slots;
}

// The columns a record read selects, where each goes, and their list as the statement names them
// ("`illusts`.`id`, `illusts`.`illust_id`, ...").
struct ColumnPlan {
  // Parallel to `slots`: both have one entry per selected column, in the order of the SELECT list.
  // `assign` relies on this when it walks the slots and looks up a name by the same index.
  std::vector<std::string> names;
  std::vector<ColumnSlot> slots;
  std::string list;
};

// Takes the names by value and moves them into the plan, so the slots and the list are worked out
// from `plan.names`, not from the parameter, which is empty after the move.
template <class E>
ColumnPlan columnPlan(std::vector<std::string> names) {
  // The statement's selector names the entity's table without an alias.
  const sql::Selector table(std::string(Traits<E>::Entity().table));
  ColumnPlan plan{std::move(names), {}, {}};
  plan.slots = columnSlots<E>(plan.names);
  for (const std::string& n : plan.names) {
    if (!plan.list.empty()) plan.list += ", ";
    plan.list += table.C(n);
  }
  return plan;
}

// The plan of a read of every field (most reads), made once per entity with and without the
// foreign key instead of for every statement.
template <class E>
const ColumnPlan& everyFieldPlan(bool foreignKey) {
  // A function-local static is built on the first call and its initialisation is thread-safe, so
  // concurrent first reads share one result. The returned reference stays valid for the rest of
  // the program, which `selectRecords` depends on.
  static const std::array<ColumnPlan, 2> plans = [] {
    const schema::Entity& entity = Traits<E>::Entity();
    return std::array<ColumnPlan, 2>{columnPlan<E>(recordColumns(entity, {}, false)),
                                     columnPlan<E>(recordColumns(entity, {}, true))};
  }();
  return plans[foreignKey ? 1 : 0];
}

// Reads column `col` into field F of the fresh record `r`; NULL keeps the field's zero value.
template <class E, size_t F>
Result<void> readField(E& r, const Row& row, int col) {
  // F indexes both `Traits<E>::kFields`, which names the member, and the entity's `fields`, which
  // names the column. The two lists must therefore keep the same order, or a column would be read
  // into another column's member.
  auto& member = r.*std::get<F>(Traits<E>::kFields);
  // The branch is chosen at compile time by the member's type. A time column can fail on its type;
  // the remaining fields are filled from the column's text and cannot fail here.
  if constexpr (std::is_same_v<std::decay_t<decltype(member)>, Time>) {
    auto t = ReadTimeColumn(row, col, Traits<E>::Entity().fields[F].column);
    if (!t) return std::unexpected(t.error());
    member = std::move(*t);
  } else {
    // NULL reads as empty text, the zero value: no need to ask for the type first.
    member.assign(row.Text(col));
  }
  return {};
}

// readField for each field of E, by the field's index.
template <class E>
constexpr auto kFieldReaders = []<size_t... F>(std::index_sequence<F...>) {
  using Reader = Result<void> (*)(E&, const Row&, int);
  // A table of function pointers bridges the run-time index in a slot and the compile-time index
  // that `readField` needs. Entry i reads field i, so the row loop makes one indirect call per
  // field.
  return std::array<Reader, sizeof...(F)>{&readField<E, F>...};
}
(std::make_index_sequence<std::tuple_size_v<decltype(Traits<E>::kFields)>>{});

// Reads columns [offset, offset + names.size()) of `row` into `r`, each as `slots` says.
template <class E>
Result<void> assign(E& r, const std::vector<std::string>& names,
                    const std::vector<ColumnSlot>& slots, const Row& row, int offset) {
  // More columns than expected are accepted, fewer are not: five names at offset 1 need a row of
  // at least six columns. Checking once here keeps the loop below from reading past the row's end.
  if (row.Count() - offset < static_cast<int>(names.size())) {
    return std::unexpected(Error::Plain(fmt::format("mismatch number of scan values: {} != {}",
                                                    row.Count() - offset, names.size())));
  }
  for (size_t i = 0; i < slots.size(); ++i) {
    const int col = offset + static_cast<int>(i);
    switch (slots[i].kind) {
      // A NULL id reads as 0, while text or a floating-point value is refused instead of being
      // converted.
      case ColumnSlot::ID: {
        const ColumnType type = row.Type(col);
        if (type != ColumnType::Integer && type != ColumnType::Null) {
          return std::unexpected(
              Error::Plain(fmt::format("unexpected type {} for field id", typeName(type))));
        }
        r.ID = type == ColumnType::Null ? 0 : row.Int(col);
        break;
      }
      // NULL leaves the record's foreign key unset. That differs from 0: `loadEdges` skips a
      // record with no key when it loads a parent, and reports a child without one as an error.
      case ColumnSlot::ForeignKey: {
        const ColumnType type = row.Type(col);
        if (type == ColumnType::Null) break;
        if (type != ColumnType::Integer) {
          return std::unexpected(Error::Plain(
              fmt::format("unexpected type {} for edge-field {}", typeName(type), names[i])));
        }
        // The access may yield no place for the key, in which case the value is dropped.
        if (auto* fk = RecordAccess::ForeignKey(r)) *fk = row.Int(col);
        break;
      }
      case ColumnSlot::Field:
        if (auto read = kFieldReaders<E>[slots[i].field](r, row, col); !read) return read;
        break;
      // Stored under the selected column's name, so a column without a member of its own is still
      // available on the record.
      case ColumnSlot::Extra:
        RecordAccess::Values(r)[names[i]] = row.Value(col);
        break;
    }
  }
  return {};
}

// Names the running operation for interceptors while it runs. An inner operation (the All of an
// Only) keeps the outer name, and the builder keeps no name once the operation has returned, so
// the next operation on it reports its own.
class OpScope {
 public:
  // `name_` is declared before `outer_` and so is bound first; `outer_` reads through it. With
  // Only, this scope sets "Only", and the scope inside `All` then finds a name in place, records
  // that it is not the outer one and leaves the name alone.
  OpScope(QueryNode& q, std::string_view op)
      : name_(QueryAccess::OpName(q)), outer_(name_.empty()) {
    if (outer_) name_ = op;
  }
  // Clearing in the destructor covers early returns and exceptions too. Without the test, the
  // inner scope would wipe the name while the outer operation is still running.
  ~OpScope() {
    if (outer_) name_.clear();
  }
  // Copying is disabled because a copy would clear the name a second time, possibly in the middle
  // of another operation.
  OpScope(const OpScope&) = delete;
  OpScope& operator=(const OpScope&) = delete;

 private:
  // Refers to the string inside the query, so the query must outlive the scope.
  std::string& name_;
  bool outer_;
};

// Whether an interceptor wraps the query's operations.
bool intercepts(QueryState& q) {
  // Interceptors that only have Traverse do not count here: they change the query in `prepare` and
  // have no hold on the result.
  const auto& interceptors = QueryAccess::Interceptors(q);
  return std::any_of(interceptors.begin(), interceptors.end(),
                     [](const Interceptor& i) { return static_cast<bool>(i.Intercept); });
}

// Runs `base` through the query's interceptors (the first added outermost).
template <class R>
Result<R> intercepted(const app::Context& ctx, QueryState& q, std::string_view op,
                      const std::function<Result<R>(const app::Context&, QueryState&)>& base) {
  // The name is set before the shortcut below, so Traverse functions that run in `prepare` find it
  // even when nothing wraps the operation.
  OpScope scope(q, op);
  // Without a wrapping interceptor the result stays in its own type and avoids the trip through
  // std::any.
  if (!intercepts(q)) return base(ctx, q);
  const auto& interceptors = QueryAccess::Interceptors(q);
  const schema::Entity& entity = QueryAccess::Entity(q);
  // The innermost link of the chain: it runs the statement and packs the result into std::any, the
  // one type that interceptors pass between them. It refers to locals of this function, so the
  // chain may not be kept beyond this call.
  Querier chain = [&](const app::Context& c, QueryNode& node) -> Result<std::any> {
    // An interceptor may pass on a different node from the one it received. Comparing the schema
    // entities by address refuses a query of another entity before the cast below and before a row
    // is read into the wrong record type.
    if (&QueryAccess::Entity(node) != &entity) {
      return std::unexpected(Error::Plain(
          fmt::format("unexpected query type {}", detail::TypeName(typeid(node), true))));
    }
    auto r = base(c, static_cast<QueryState&>(node));
    if (!r) return std::unexpected(r.error());
    return std::any(std::move(*r));
  };
  // Wrapping goes from last to first, since each step puts a new layer outside the earlier ones.
  // With interceptors A and B, B wraps the statement and A wraps B, so a call passes A, then B,
  // then the statement.
  for (auto it = interceptors.rbegin(); it != interceptors.rend(); ++it) {
    if (it->Intercept) chain = it->Intercept(std::move(chain));
  }
  auto r = chain(ctx, q);
  if (!r) return std::unexpected(r.error());
  // The cast matches the exact type only. An interceptor that replaces the result must return the
  // same type as the operation, for instance int64_t for Count; an int would end in the error
  // below.
  if (auto* v = std::any_cast<R>(&*r)) return std::move(*v);
  return std::unexpected(Error::Plain(fmt::format(
      "unexpected type {} returned from {}. expected type: {}", detail::TypeName(r->type()),
      detail::TypeName(typeid(q), true), detail::TypeName(typeid(R)))));
}

// A join that eager loading of a many-to-many edge adds to the neighbour query: the rows come
// with the owner's id first.
struct Join {
  // Not owned: it points into the schema's edge list, and the join exists just for the duration of
  // one load.
  const schema::Edge* edge;
  // Ids without repeats, which become the owner condition of the joined statement.
  std::vector<int64_t> owners;
};

// The rows of a many-to-many load as read: (neighbour id, owner id) each.
using Links = std::vector<std::pair<int64_t, int64_t>>;

// `links` has an entry for each row read, `records` one per neighbour. A neighbour shared by two
// owners gives two links and a single record, which both owners then point to.
template <class E>
struct Loaded {
  std::vector<std::shared_ptr<E>> records;
  Links links;  // with a join
};

// Declared ahead because the calls form a cycle: `selectRecords` calls `loadEdges`, which calls
// `runAll`, which calls `selectRecords` again for the neighbours.
template <class E>
Result<void> loadEdges(const app::Context& ctx, QueryState& q,
                       std::vector<std::shared_ptr<E>>& records);

// The main read of All: records (one per distinct id when joined), then their edges.
template <class E>
Result<Loaded<E>> selectRecords(const app::Context& ctx, QueryState& q, const Join* join) {
  auto st = prepare(ctx, q);
  if (!st) return std::unexpected(st.error());
  const schema::Entity& entity = Traits<E>::Entity();
  // Loading a parent starts from the records' own foreign key, so that column has to be selected
  // even when the caller did not ask for it. Otherwise `loadEdges` would find no keys and leave
  // the parents out.
  bool parentRequested = false;
  detail::ForIndex<std::tuple_size_v<decltype(Traits<E>::kEdges)>>([&](auto i) {
    if (entity.edges[i].kind == schema::EdgeKind::ManyToOne && QueryAccess::With(q)[i]) {
      parentRequested = true;
    }
  });
  const bool foreignKey = parentRequested || QueryAccess::WithForeignKeys(q);
  const auto& fields = QueryAccess::Fields(q);
  // Keeps a plan made for this one statement alive. `plan` refers either to this object or to the
  // shared static plan, and the row callback below reads through it.
  std::optional<ColumnPlan> requested;
  const ColumnPlan& plan = fields.empty()
                               ? everyFieldPlan<E>(foreignKey)
                               : requested.emplace(columnPlan<E>(
                                     recordColumns(entity, fields, foreignKey)));
  const auto& names = plan.names;
  const auto& slots = plan.slots;
  std::vector<sql::Value> args;
  std::string text = "SELECT ";
  text.reserve(256);
  if (join) {
    // The schema stores the two columns in the order of the edge's non-inverse side, so they swap
    // roles on the inverse side: there column1 names the owner and column0 the target.
    const schema::Edge& edge = *join->edge;
    // The join table's column naming the owner and the one naming this (target) row.
    std::string_view ownerColumn = edge.inverse ? edge.column1 : edge.column0;
    std::string_view targetColumn = edge.inverse ? edge.column0 : edge.column1;
    std::string joinTable = sql::Quote(edge.table);
    std::string owner = joinTable + "." + sql::Quote(ownerColumn);
    // The owner's id comes in front of the planned columns, which is why the row callback reads
    // columns 0 and 1 directly and `assign` starts at offset 1.
    text += owner;
    text += ", ";
    text += plan.list;
    text += " FROM ";
    text += st->from;
    text += fmt::format(" JOIN {} ON {}.{} = {}", joinTable, joinTable, sql::Quote(targetColumn),
                        st->selector.C("id"));
    std::vector<sql::Value> ownerArgs(join->owners.begin(), join->owners.end());
    // Added after `prepare` and before `tail`, so the owners' ids take their place behind the
    // arguments of the query's own conditions.
    st->selector.Where(predicate::InList(owner, ownerArgs));
  } else {
    // The joined form has no DISTINCT, because each (owner, neighbour) pair is needed as a link;
    // repeated neighbours are filtered out while reading.
    if (distinct(q)) text += "DISTINCT ";
    text += plan.list;
    text += " FROM ";
    text += st->from;
  }
  // On a joined read the limit and offset apply to the statement as a whole, so they count the
  // rows of all owners together and not those of each owner.
  text += tail(q, st->selector, args, true, true);

  Loaded<E> out;
  boost::unordered_flat_set<int64_t> seen;  // target ids, when joined (no allocation per id)
  const auto& config = QueryAccess::ConfigOf(q);
  const int offset = join ? 1 : 0;
  auto r = config->driver->Query(ctx, text, args, [&](const Row& row) -> Result<void> {
    // The link is recorded before the test for repeats. If neighbour 5 comes with owners 1 and 2,
    // both links are kept, but the second row builds no record.
    if (join) {
      const int64_t id = row.Int(1);
      out.links.emplace_back(id, row.Int(0));
      if (!seen.insert(id).second) return {};
    }
    auto record = std::make_shared<E>();
    if (auto a = assign(*record, names, slots, row, offset); !a) return a;
    // The record keeps the configuration so that its own traversals, such as `Illust::QueryTags`,
    // can build queries later.
    RecordAccess::ConfigOf(*record) = config;
    out.records.push_back(std::move(record));
    return {};
  });
  if (!r) return std::unexpected(r.error());
  // Without records there is nothing to attach neighbours to, so no edge statement is sent.
  if (out.records.empty()) return out;
  // Edges are loaded once the main statement has delivered its rows, so one statement serves all
  // records instead of one per record.
  if (auto l = loadEdges(ctx, q, out.records); !l) return std::unexpected(l.error());
  return out;
}

// A copy of an edge's query, so that loading does not change the builder it came from.
std::unique_ptr<QueryState> copyOf(const QueryState& q) {
  // The clone arrives as a pointer to the base class. Releasing it straight into the new
  // unique_ptr hands over ownership, and the downcast relies on the clone of a QueryState being a
  // QueryState.
  return std::unique_ptr<QueryState>(static_cast<QueryState*>(q.CloneNode().release()));
}

// All of `q` through its entity's interceptors: a query's own All, a selection's All and each edge
// load. With a join, `links` receives the rows' links.
template <class T>
Result<std::vector<std::shared_ptr<T>>> runAll(const app::Context& ctx, QueryState& q,
                                               const Join* join, Links* links) {
  // `links` is filled inside the innermost step. An interceptor that answers without calling the
  // next step leaves it empty, and `loadEdges` then reports the first returned neighbour as
  // unexpected.
  std::function<Result<std::vector<std::shared_ptr<T>>>(const app::Context&, QueryState&)> base =
      [&](const app::Context& c, QueryState& s) -> Result<std::vector<std::shared_ptr<T>>> {
    auto loaded = selectRecords<T>(c, s, join);
    if (!loaded) return std::unexpected(loaded.error());
    if (links != nullptr) *links = std::move(loaded->links);
    return std::move(loaded->records);
  };
  return intercepted(ctx, q, "All", base);
}

// Attaches the neighbours of each requested edge to the records already read, with at most one
// direct statement per edge whatever the number of records. Neighbour objects are shared: owners
// of the same neighbour hold the same shared_ptr, so a change to it is seen through each of them.
template <class E>
Result<void> loadEdges(const app::Context& ctx, QueryState& q,
                       std::vector<std::shared_ptr<E>>& records) {
  const schema::Entity& entity = Traits<E>::Entity();
  // The body below is a lambda run once per edge and cannot return from this function. The first
  // failure is stored here, and the remaining edges are skipped by the test at the lambda's start.
  Result<void> result;
  detail::ForIndex<std::tuple_size_v<decltype(Traits<E>::kEdges)>>([&](auto i) {
    const auto& with = QueryAccess::With(q)[i];
    if (!result || !with) return;
    constexpr auto member = std::get<i>(Traits<E>::kEdges);
    using Edge = detail::EdgeOf<decltype(member)>;
    using T = typename Edge::Target;
    const schema::Edge& edge = entity.edges[i];
    // Marked for each record before the query runs, so a record without neighbours still counts as
    // loaded and can be told apart from one whose edge was not requested.
    for (auto& r : records) RecordAccess::Loaded(r->Edges)[i] = true;
    auto tq = copyOf(*with);

    if constexpr (Edge::kUnique) {
      // Many-to-one: the owners name their neighbour in their own foreign key.
      std::vector<int64_t> ids;
      // A multimap, because several records may share a parent. The pointers are borrowed from
      // `records`, which outlives this map.
      std::unordered_multimap<int64_t, E*> byForeignKey;
      for (auto& r : records) {
        // A record without a foreign key has no parent; it takes no part in the query.
        auto fk = RecordAccess::ForeignKeyOf(*r);
        if (!fk) continue;
        // The lookup has to come before the insertion, or no id would be collected. Foreign keys
        // 7, 7 and 9 give the ids {7, 9}, with two records filed under 7.
        if (!byForeignKey.contains(*fk)) ids.push_back(*fk);
        byForeignKey.emplace(*fk, r.get());
      }
      // When no record has a foreign key the statement would have nothing to look for, so it is
      // not sent.
      if (ids.empty()) return;
      QueryAccess::Predicates(*tq).push_back(predicate::FieldIn("id", predicate::Values(ids)));
      auto loaded = runAll<T>(ctx, *tq, nullptr, nullptr);
      if (!loaded) {
        result = std::unexpected(loaded.error());
        return;
      }
      // Goes by the neighbours that came back. A record whose parent is missing from the result,
      // for example filtered out by a condition on the edge query, gets no parent and causes no
      // error.
      for (auto& neighbour : *loaded) {
        auto [first, last] = byForeignKey.equal_range(neighbour->ID);
        for (auto it = first; it != last; ++it) (it->second->Edges.*member) = neighbour;
        // A neighbour that no record points to cannot come from the id condition alone, but an
        // interceptor can put one into the result.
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
      // A read without DISTINCT, or a changed result, can hold the same id more than once. The id
      // is then asked for once, while `owners` below keeps each record, so all of them receive the
      // neighbours.
      boost::unordered_flat_set<int64_t> seen;
      std::vector<std::pair<int64_t, E*>> owners;
      owners.reserve(records.size());
      for (auto& r : records) {
        (r->Edges.*member).clear();
        if (seen.insert(r->ID).second) ids.push_back(r->ID);
        owners.emplace_back(r->ID, r.get());
      }
      // `byID` searches by halving, so the list must be sorted by id before its first call. The
      // stable sort leaves records of equal id in the order read.
      std::ranges::stable_sort(owners, {}, &std::pair<int64_t, E*>::first);
      auto byID = [&](int64_t id) {
        return std::ranges::equal_range(owners, id, {}, &std::pair<int64_t, E*>::first);
      };
      if (edge.kind == schema::EdgeKind::ManyToMany) {
        // The owner ids are copied into the join, and no id condition is added to the edge query
        // itself: `selectRecords` turns them into a condition on the join table.
        Join join{&edge, ids};
        Links links;
        auto loaded = runAll<T>(ctx, *tq, &join, &links);
        if (!loaded) {
          result = std::unexpected(loaded.error());
          return;
        }
        // Each neighbour's owners, in the order read, as one run of the links.
        std::ranges::stable_sort(links, {}, &Links::value_type::first);
        // The outer loop follows the neighbours in the order of their own query, so each owner's
        // list keeps the ordering set on the edge. For links (5,1), (6,1), (5,2) the sort gives
        // (5,1), (5,2), (6,1): neighbour 5 goes to owners 1 and 2, and neighbour 6 to owner 1.
        for (const auto& neighbour : *loaded) {
          auto linked =
              std::ranges::equal_range(links, neighbour->ID, {}, &Links::value_type::first);
          // A neighbour without a link was not read by the joined statement, so there is no owner
          // to give it to.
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
        // Here the foreign key lives in the neighbour's table. It is both the condition and,
        // through the flag set above, a selected column, since each neighbour has to be matched
        // back to its owner even if the edge query names its own fields.
        QueryAccess::Predicates(*tq).push_back(
            predicate::FieldIn(std::string(edge.column0), predicate::Values(ids)));
        auto loaded = runAll<T>(ctx, *tq, nullptr, nullptr);
        if (!loaded) {
          result = std::unexpected(loaded.error());
          return;
        }
        for (auto& neighbour : *loaded) {
          auto fk = RecordAccess::ForeignKeyOf(*neighbour);
          // Reached when a neighbour lacks its key, for instance because an interceptor returned
          // records built in some other way; it cannot be assigned to an owner.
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

// Reads the id column alone. Requested fields are still checked by `prepare` but do not appear in
// the statement, and no edges are loaded.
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

// Runs a statement answering one number. Outside a transaction the answer is kept until the next
// committed write, and asked again only after it.
Result<int64_t> countOnce(const app::Context& ctx, const Config& config, const std::string& text,
                          const std::vector<sql::Value>& args) {
  // No value means that the answer may not be shared, and both the lookup and the store are
  // skipped.
  const std::optional<uint64_t> commits = config.driver->Commits();
  std::string key;
  if (commits) {
    // The key covers the arguments as well as the text, since the same statement with other bound
    // values has another answer.
    key = CountCache::Key(text, args);
    if (auto kept = config.counts->Find(*commits, key)) return *kept;
  }
  // Stays 0 if the statement gives no row.
  int64_t n = 0;
  auto r = config.driver->Query(ctx, text, args, [&](const Row& row) -> Result<void> {
    n = row.Int(0);
    return {};
  });
  if (!r) return std::unexpected(r.error());
  if (commits) {
    // The commit number is read again after the statement. With 41 before and 42 after, a write
    // was committed in between and the answer may belong to either state, so both numbers are
    // handed over. If the second is not available, 41 + 1 is used, which makes the two differ.
    config.counts->Keep(*commits, config.driver->Commits().value_or(*commits + 1), std::move(key),
                        n);
  }
  return n;
}

// Counts the rows that match the conditions. The call to `tail` leaves out ordering, limit and
// offset, so a query limited to 20 rows still counts all its matches.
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
    // As usual in SQL, counting a single column leaves out the rows in which it is NULL, unlike
    // the form without fields.
    for (const auto& f : fields) columns.push_back(st->selector.C(f));
    what = fmt::format("{}", fmt::join(columns, ", "));
    // Only an explicit Unique(true) matters here; the DISTINCT default of traversals is not
    // consulted.
    if (QueryAccess::Unique(q).value_or(false)) what = "DISTINCT " + what;
  }
  std::string text = fmt::format("SELECT COUNT({}) FROM {}", what, st->from);
  text += tail(q, st->selector, args, false, false);
  return countOnce(ctx, *QueryAccess::ConfigOf(q), text, args);
}

// Counts rows of the join table whose owner is among the rows the query selects. It counts links,
// not neighbours: a neighbour linked to two selected owners counts twice.
Result<int64_t> selectLinkCount(const app::Context& ctx, QueryState& q, std::string_view edgeName) {
  const schema::Entity& entity = QueryAccess::Entity(q);
  // The kind is part of the lookup, so an edge that exists but has no join table is refused with
  // the same error as an unknown name.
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
  // Unlike `selectCount`, this keeps the ordering, limit and offset inside the sub-select. With a
  // limit of 20 the links of just those 20 rows are counted, and the ordering decides which rows
  // they are.
  text += tail(q, st->selector, args, true, true) + ")";
  return countOnce(ctx, *QueryAccess::ConfigOf(q), text, args);
}

// The columns of a selection (the requested fields, all columns when there are neither fields nor
// aggregates, then the aggregates) or of a grouping (the requested fields are the group-by fields),
// handed to `sink` as they are read.
Result<void> selectColumns(const app::Context& ctx, QueryState& q,
                           const std::vector<AggregateFunc>& aggregates, bool grouped,
                           const RowSink& sink) {
  auto st = prepare(ctx, q);
  if (!st) return std::unexpected(st.error());
  // A copy, since the aggregates' names are appended to it below and the query's own field list
  // must not grow.
  std::vector<std::string> fields = QueryAccess::Fields(q);
  if (fields.empty() && aggregates.empty()) {
    fields = recordColumns(QueryAccess::Entity(q), fields, false);
  }
  std::vector<std::string> columns;
  for (const auto& f : fields) columns.push_back(st->selector.C(f));
  // Joined before the aggregates are appended to `columns`, so that rows are grouped by the fields
  // alone. For one field and a count, the statement selects both but groups by the field.
  std::string groupBy = grouped ? fmt::format("{}", fmt::join(columns, ", ")) : "";
  for (const auto& a : aggregates) columns.push_back(a.apply(st->selector));
  // `prepare` has already checked the selector, but the aggregates ran after it and may have left
  // a new problem, such as an unknown field.
  if (st->selector.Problem()) return std::unexpected(*st->selector.Problem());
  std::vector<sql::Value> args;
  // A grouping yields one row per combination of its fields, so it takes no DISTINCT, not even
  // when the query is a traversal.
  std::string text = fmt::format("SELECT {}{} FROM {}", !grouped && distinct(q) ? "DISTINCT " : "",
                                 fmt::join(columns, ", "), st->from);
  text += tail(q, st->selector, args, true, true, groupBy);
  // Follows the order of the selected columns, fields first and aggregates after them, so name i
  // belongs to value i of each row.
  for (const auto& a : aggregates) fields.push_back(a.name);
  // The names reach the sink before the first row, which lets it work out where each column goes.
  // An error from it stops the read before the statement is sent.
  if (auto r = sink.columns(fields); !r) return r;
  return QueryAccess::ConfigOf(q)->driver->Query(ctx, text, args, sink.row);
}

// The whole result of selectColumns, as interceptors see it.
Result<ScanRows> selectAllColumns(const app::Context& ctx, QueryState& q,
                                  const std::vector<AggregateFunc>& aggregates, bool grouped) {
  // Collects what the sink would have received one row at a time, because an interceptor needs a
  // complete value that it can inspect, change or replace.
  ScanRows out;
  RowSink sink{[&](const std::vector<std::string>& columns) -> Result<void> {
                 out.columns = columns;
                 return {};
               },
               [&](const Row& row) -> Result<void> {
                 // The row's values are stored in a new entry, since the result is used after the
                 // statement has finished.
                 detail::ReadRow(row, out.rows.emplace_back());
                 return {};
               }};
  if (auto r = selectColumns(ctx, q, aggregates, grouped, sink); !r) {
    return std::unexpected(r.error());
  }
  return out;
}

// A selection's rows for `sink`: straight from the statement, or, when interceptors wrap the
// query, from the whole result they return.
Result<void> streamColumns(const app::Context& ctx, QueryState& q, std::string_view op,
                           const std::vector<AggregateFunc>& aggregates, bool grouped,
                           const RowSink& sink) {
  // With nothing wrapping the query the rows go to the sink one by one and are not gathered in
  // memory. This path bypasses `intercepted`, so it has to name the operation itself.
  if (!intercepts(q)) {
    OpScope scope(q, op);
    return selectColumns(ctx, q, aggregates, grouped, sink);
  }
  std::function<Result<ScanRows>(const app::Context&, QueryState&)> base =
      [&](const app::Context& c, QueryState& s) {
        return selectAllColumns(c, s, aggregates, grouped);
      };
  auto all = intercepted(ctx, q, op, base);
  if (!all) return std::unexpected(all.error());
  // The same order as in the direct path: names first, then rows, stopping at the first error from
  // the sink. The names come from the returned result, so an interceptor may have changed them.
  if (auto r = sink.columns(all->columns); !r) return r;
  for (const auto& values : all->rows) {
    if (auto r = sink.row(Row(all->columns, values)); !r) return r;
  }
  return {};
}

}  // namespace

// NULL gives the zero time and a column that holds neither NULL nor text gives an error naming
// `field`, so a wrong column type is noticed while an unreadable text is not.
Result<Time> ReadTimeColumn(const Row& row, int col, std::string_view field) {
  const ColumnType type = row.Type(col);
  if (type == ColumnType::Null) return Time();
  if (type != ColumnType::Text) {
    return std::unexpected(
        Error::Plain(fmt::format("unexpected type {} for field {}", typeName(type), field)));
  }
  // Text that is not a time of a known form reads as the zero time, as the first platform's
  // driver did.
  auto t = ParseDriverTime(row.Text(col));
  return t ? std::move(*t) : Time();
}

namespace detail {

// Builds "this target row is a neighbour of one of the owners". `owners` is whatever fits inside
// IN (...): a sub-select of owner ids, or "?" for a single id. Its text is used exactly once in
// each form, so its arguments can be passed on unchanged and in order.
sql::Expr NeighbourCondition(const schema::Entity& owner, const schema::Edge& edge,
                             const sql::Selector& target, const sql::Expr& owners) {
  switch (edge.kind) {
    case schema::EdgeKind::ManyToMany: {
      std::string_view ownerColumn = edge.inverse ? edge.column1 : edge.column0;
      std::string_view targetColumn = edge.inverse ? edge.column0 : edge.column1;
      std::string join = sql::Quote(edge.table);
      return {
          fmt::format("{} IN (SELECT {}.{} FROM {} WHERE {}.{} IN ({}))", target.C("id"), join,
                      sql::Quote(targetColumn), join, join, sql::Quote(ownerColumn), owners.text),
          owners.args};
    }
    // The target row names its owner directly, so no other table has to be read.
    case schema::EdgeKind::OneToMany:
      return {fmt::format("{} IN ({})", target.C(edge.column0), owners.text), owners.args};
    // The owner's table holds the key, so a sub-select fetches it. For a tag's parent both levels
    // name the same table; a name inside the sub-select refers to the sub-select's own FROM, which
    // keeps the two apart.
    case schema::EdgeKind::ManyToOne: {
      std::string table = sql::Quote(owner.table);
      return {fmt::format("{} IN (SELECT {}.{} FROM {} WHERE {}.{} IN ({}))", target.C("id"), table,
                          sql::Quote(edge.column0), table, table, sql::Quote("id"), owners.text),
              owners.args};
    }
  }
  return {};
}

// A query of T over `edge` of the owner E with id `id` (a record's neighbours).
template <class E, class Q>
Q NeighboursOfRecord(const std::shared_ptr<const Config>& config, size_t edge, int64_t id) {
  // The condition is added as an ordinary predicate and not as a source, so such a query gets no
  // DISTINCT by default. None is needed: each form of the condition tests target rows with IN,
  // which does not multiply them.
  Q q(config);
  const schema::Entity& owner = Traits<E>::Entity();
  // `owner` is captured by reference and read when the query runs, so it has to be the long-lived
  // schema object. The edge number is an index into its list of edges.
  QueryAccess::Predicates(q).push_back([&owner, edge, id](sql::Selector& s) {
    s.Where(NeighbourCondition(owner, owner.edges[edge], s, {"?", {id}}));
  });
  return q;
}

// A query of the neighbours over `edge` of the rows `source` selects (a traversal).
template <class Q>
Q NeighboursOfQuery(const QueryState& source, size_t edge) {
  Q q(QueryAccess::ConfigOf(const_cast<QueryState&>(source)));
  // A private copy, so later changes to `source` do not reach the traversal. It is held by
  // shared_ptr because a std::function has to be copyable; copies of the new query share it.
  std::shared_ptr<QueryState> from = copyOf(source);
  QueryAccess::Source(q) = [from, edge](const app::Context& ctx,
                                        const sql::Selector& target) -> Result<sql::Expr> {
    // The owners' query is prepared when the neighbour query runs and not when it is built, so it
    // uses the context of that run and its errors surface there.
    auto st = prepare(ctx, *from);
    if (!st) return std::unexpected(st.error());
    std::vector<sql::Value> args;
    std::string text = fmt::format("SELECT {} FROM {}", st->selector.C("id"), st->from);
    // The owners' ordering, limit and offset stay in the sub-select: the tags of a query limited
    // to 10 illustrations are the tags of those 10.
    text += tail(*from, st->selector, args, true, true);
    const schema::Entity& owner = QueryAccess::Entity(*from);
    return NeighbourCondition(owner, owner.edges[edge], target, {std::move(text), std::move(args)});
  };
  return q;
}

}  // namespace detail

QueryNode::~QueryNode() = default;

// `config_` is set in the initialiser list, with null already replaced, because the body reads the
// interceptors through it.
QueryState::QueryState(const schema::Entity& entity, std::shared_ptr<const Config> config)
    : QueryNode(entity), config_(orEmpty(std::move(config))) {
  interceptors_ = config_->interceptors->byEntity[entityIndex(entity)];
}

// Goes through the assignment below, so the list of members to copy exists in one place.
QueryState::QueryState(const QueryState& other) : QueryNode(other) {
  *this = other;
}

// A new member has to be added here by hand, or it would be lost in copies, including those made
// for edge loading and traversals.
QueryState& QueryState::operator=(const QueryState& other) {
  if (this == &other) return *this;
  QueryNode::operator=(other);
  config_ = other.config_;
  interceptors_ = other.interceptors_;
  predicates_ = other.predicates_;
  order_ = other.order_;
  limit_ = other.limit_;
  offset_ = other.offset_;
  unique_ = other.unique_;
  fields_ = other.fields_;
  withForeignKeys_ = other.withForeignKeys_;
  // Edge queries are copied in depth, with their own edges in turn, so changing an edge on a copy
  // leaves the original alone. Sharing the pointers would tie the two together.
  for (size_t i = 0; i < with_.size(); ++i) {
    with_[i] = other.with_[i] ? std::shared_ptr<QueryState>(copyOf(*other.with_[i])) : nullptr;
  }
  source_ = other.source_;
  return *this;
}

// Appends, so conditions from repeated calls add up in the order of the calls.
void QueryState::where(std::vector<predicate::Apply> ps) {
  for (auto& p : ps) predicates_.push_back(std::move(p));
}

void QueryState::addFields(std::vector<std::string> fields) {
  for (auto& f : fields) fields_.push_back(std::move(f));
}

// The last call wins. Returning the derived type lets the entity's own methods follow in the same
// chain.
template <class E, class Self>
Self& QueryBuilder<E, Self>::Limit(int64_t n) {
  QueryAccess::Limit(*this) = n;
  return self();
}

template <class E, class Self>
Self& QueryBuilder<E, Self>::Offset(int64_t n) {
  QueryAccess::Offset(*this) = n;
  return self();
}

// Passing false is different from not calling this at all: it switches off the DISTINCT that a
// traversal has by default.
template <class E, class Self>
Self& QueryBuilder<E, Self>::Unique(bool unique) {
  QueryAccess::Unique(*this) = unique;
  return self();
}

// `edge` is the edge's position in `Traits<E>::kEdges`, the index `loadEdges` uses. Requesting the
// same edge again replaces the earlier query.
template <class E, class Self>
void QueryBuilder<E, Self>::setWith(size_t edge, std::shared_ptr<QueryState> q) {
  QueryAccess::With(*this)[edge] = std::move(q);
}

template <class E, class Self>
const std::shared_ptr<const Config>& QueryBuilder<E, Self>::config() const {
  return QueryAccess::ConfigOf(const_cast<QueryBuilder&>(*this));
}

template <class E, class Self>
auto QueryBuilder<E, Self>::All(const app::Context& ctx) -> Result<Records> {
  return runAll<E>(ctx, *this, nullptr, nullptr);
}

template <class E, class Self>
auto QueryBuilder<E, Self>::AllX(const app::Context& ctx) -> Records {
  return ValueOrThrow(All(ctx));
}

// Reads through `All`, so the interceptors and edge loading apply as usual while the operation is
// reported as "First". The limit of 1 replaces an earlier one and stays on the builder. No row is
// a NotFoundError.
template <class E, class Self>
Result<std::shared_ptr<E>> QueryBuilder<E, Self>::First(const app::Context& ctx) {
  OpScope scope(*this, "First");
  Limit(1);
  auto all = All(ctx);
  if (!all) return std::unexpected(all.error());
  if (all->empty()) return std::unexpected(NotFoundError(std::string(Traits<E>::Entity().label)));
  return (*all)[0];
}

// Returns null when there is no row, and throws for other errors.
template <class E, class Self>
std::shared_ptr<E> QueryBuilder<E, Self>::FirstX(const app::Context& ctx) {
  auto r = First(ctx);
  if (!r && IsNotFound(r.error())) return nullptr;
  return ValueOrThrow(std::move(r));
}

template <class E, class Self>
Result<int64_t> QueryBuilder<E, Self>::FirstID(const app::Context& ctx) {
  OpScope scope(*this, "FirstID");
  Limit(1);
  auto ids = IDs(ctx);
  if (!ids) return std::unexpected(ids.error());
  if (ids->empty()) return std::unexpected(NotFoundError(std::string(Traits<E>::Entity().label)));
  return (*ids)[0];
}

// Returns 0 when there is no row, and throws for other errors.
template <class E, class Self>
int64_t QueryBuilder<E, Self>::FirstIDX(const app::Context& ctx) {
  auto r = FirstID(ctx);
  if (!r && IsNotFound(r.error())) return 0;
  return ValueOrThrow(std::move(r));
}

// No row gives a NotFoundError and two rows a NotSingularError, so callers can tell the cases
// apart.
template <class E, class Self>
Result<std::shared_ptr<E>> QueryBuilder<E, Self>::Only(const app::Context& ctx) {
  OpScope scope(*this, "Only");
  Limit(2);  // two are enough to tell "one" from "more than one"
  auto all = All(ctx);
  if (!all) return std::unexpected(all.error());
  std::string label(Traits<E>::Entity().label);
  if (all->empty()) return std::unexpected(NotFoundError(label));
  if (all->size() > 1) return std::unexpected(NotSingularError(label));
  return (*all)[0];
}

// Throws for each failure, a missing row included, unlike `FirstX`.
template <class E, class Self>
std::shared_ptr<E> QueryBuilder<E, Self>::OnlyX(const app::Context& ctx) {
  return ValueOrThrow(Only(ctx));
}

template <class E, class Self>
Result<int64_t> QueryBuilder<E, Self>::OnlyID(const app::Context& ctx) {
  OpScope scope(*this, "OnlyID");
  Limit(2);
  auto ids = IDs(ctx);
  if (!ids) return std::unexpected(ids.error());
  std::string label(Traits<E>::Entity().label);
  if (ids->empty()) return std::unexpected(NotFoundError(label));
  if (ids->size() > 1) return std::unexpected(NotSingularError(label));
  return (*ids)[0];
}

template <class E, class Self>
int64_t QueryBuilder<E, Self>::OnlyIDX(const app::Context& ctx) {
  return ValueOrThrow(OnlyID(ctx));
}

template <class E, class Self>
Result<std::vector<int64_t>> QueryBuilder<E, Self>::IDs(const app::Context& ctx) {
  // Tests whether Unique was set, not its value, so an explicit Unique(false) is respected.
  // Setting it here makes the default visible to interceptors, which could not see it in the
  // builder otherwise.
  if (QueryAccess::Source(*this) && !QueryAccess::Unique(*this)) Unique(true);
  std::function<Result<std::vector<int64_t>>(const app::Context&, QueryState&)> base =
      [](const app::Context& c, QueryState& q) { return selectIDs(c, q); };
  return intercepted<std::vector<int64_t>>(ctx, *this, "IDs", base);
}

template <class E, class Self>
std::vector<int64_t> QueryBuilder<E, Self>::IDsX(const app::Context& ctx) {
  return ValueOrThrow(IDs(ctx));
}

template <class E, class Self>
Result<int64_t> QueryBuilder<E, Self>::Count(const app::Context& ctx) {
  std::function<Result<int64_t>(const app::Context&, QueryState&)> base =
      [](const app::Context& c, QueryState& q) { return selectCount(c, q); };
  return intercepted<int64_t>(ctx, *this, "Count", base);
}

template <class E, class Self>
int64_t QueryBuilder<E, Self>::CountX(const app::Context& ctx) {
  return ValueOrThrow(Count(ctx));
}

// The edge's name is captured as a view, which is enough because the function is used during this
// call only. An unknown name is reported when the statement is built.
template <class E, class Self>
Result<int64_t> QueryBuilder<E, Self>::CountLinks(std::string_view edge, const app::Context& ctx) {
  std::function<Result<int64_t>(const app::Context&, QueryState&)> base =
      [edge](const app::Context& c, QueryState& q) { return selectLinkCount(c, q, edge); };
  return intercepted<int64_t>(ctx, *this, "CountLinks", base);
}

// Asks for the first id instead of counting, so one row settles the answer. Just the not-found
// error means false; others are passed on with a prefix, so a failed read is not mistaken for an
// absent row.
template <class E, class Self>
Result<bool> QueryBuilder<E, Self>::Exist(const app::Context& ctx) {
  OpScope scope(*this, "Exist");
  auto id = FirstID(ctx);
  if (id) return true;
  if (IsNotFound(id.error())) return false;
  return std::unexpected(Error::Wrap("store: check existence", id.error()));
}

template <class E, class Self>
bool QueryBuilder<E, Self>::ExistX(const app::Context& ctx) {
  return ValueOrThrow(Exist(ctx));
}

// ---- selections and groupings -------------------------------------------------------------------

namespace detail {

// Accepts whatever the variant holds: numbers are written out, so 42 becomes "42", and NULL
// becomes empty text.
bool ReadValue(const sql::Value& v, std::string& out) {
  if (const auto* s = std::get_if<std::string>(&v)) {
    out = *s;
  } else if (const auto* i = std::get_if<int64_t>(&v)) {
    out = std::to_string(*i);
  } else if (const auto* d = std::get_if<double>(&v)) {
    out = fmt::format("{}", *d);
  } else {
    out.clear();
  }
  return true;
}

// For values that are no longer needed: text is moved out instead of copied, and the rest is left
// to the overload above.
bool ReadValue(sql::Value&& v, std::string& out) {
  if (auto* s = std::get_if<std::string>(&v)) {
    out = std::move(*s);
    return true;
  }
  return ReadValue(std::as_const(v), out);
}

// A floating-point value is cut towards zero, so 2.7 gives 2 and -2.7 gives -2. NULL gives 0, and
// text is refused by returning false with `out` untouched.
bool ReadValue(const sql::Value& v, int64_t& out) {
  if (const auto* i = std::get_if<int64_t>(&v)) {
    out = *i;
  } else if (const auto* d = std::get_if<double>(&v)) {
    out = static_cast<int64_t>(*d);
  } else if (std::holds_alternative<std::monostate>(v)) {
    out = 0;
  } else {
    return false;
  }
  return true;
}

// Integers are accepted because SQLite may answer a numeric expression with either type. Beyond
// 2^53 the conversion can round.
bool ReadValue(const sql::Value& v, double& out) {
  if (const auto* d = std::get_if<double>(&v)) {
    out = *d;
  } else if (const auto* i = std::get_if<int64_t>(&v)) {
    out = static_cast<double>(*i);
  } else if (std::holds_alternative<std::monostate>(v)) {
    out = 0;
  } else {
    return false;
  }
  return true;
}

// An integer is true unless it is 0, and NULL is false. Floating-point values and text are
// refused.
bool ReadValue(const sql::Value& v, bool& out) {
  if (const auto* i = std::get_if<int64_t>(&v)) {
    out = *i != 0;
  } else if (std::holds_alternative<std::monostate>(v)) {
    out = false;
  } else {
    return false;
  }
  return true;
}

// Numbers are refused, while NULL gives the zero time, in line with `ReadTimeColumn`.
bool ReadValue(const sql::Value& v, Time& out) {
  if (std::holds_alternative<std::monostate>(v)) {
    out = Time();
    return true;
  }
  const auto* text = std::get_if<std::string>(&v);
  if (text == nullptr) return false;
  // Text that is not a time of a known form reads as the zero time, as in a record.
  auto t = ParseDriverTime(*text);
  out = t ? std::move(*t) : Time();
  return true;
}

// Cleared first, so a vector can be reused from row to row without keeping old values.
void ReadRow(const Row& row, std::vector<sql::Value>& out) {
  out.clear();
  for (int i = 0; i < row.Count(); ++i) out.push_back(row.Value(i));
}

// An exact match anywhere in the list beats one that differs in case. For the columns {"ID",
// "id"}, "id" gives 1 and "Id" gives 0, the first that fits. The result is -1 when nothing
// matches.
int ColumnIndex(const std::vector<std::string>& columns, std::string_view name) {
  auto lower = [](std::string_view s) {
    std::string out(s);
    // std::tolower is undefined for negative values, which a plain char can hold for bytes outside
    // ASCII, hence the cast to unsigned char.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
  };
  for (size_t i = 0; i < columns.size(); ++i) {
    if (columns[i] == name) return static_cast<int>(i);
  }
  for (size_t i = 0; i < columns.size(); ++i) {
    if (lower(columns[i]) == lower(name)) return static_cast<int>(i);
  }
  return -1;
}

// Uses the same type names as `typeName`, chosen from the alternative that the value holds.
Error ScanTypeError(const sql::Value& v, std::string_view column) {
  std::string_view type = std::visit(
      [](const auto& x) -> std::string_view {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, int64_t>) return "int64";
        if constexpr (std::is_same_v<T, double>) return "float64";
        if constexpr (std::is_same_v<T, std::string>) return "string";
        return "nil";
      },
      v);
  return Error::Plain(fmt::format("unexpected type {} for field {}", type, column));
}

// The fixed 1 is the number of values a scan into a list of plain values can take per row.
Error ScanColumnsError(size_t columns) {
  return Error::Plain(fmt::format("mismatch number of scan values: {} != {}", 1, columns));
}

}  // namespace detail

template <class T>
Result<std::vector<T>> ColumnScan::column(const app::Context& ctx, std::string_view name) {
  // Counts the requested fields and not the aggregates. It is tested before the scan, so this
  // mistake costs no statement.
  if (selectedFields() > 1) {
    return std::unexpected(Error::Plain(
        fmt::format("store: {} is not achievable when selecting more than 1 field", name)));
  }
  std::vector<T> out;
  if (auto r = Scan(ctx, out); !r) return std::unexpected(r.error());
  return out;
}

template <class T>
Result<T> ColumnScan::only(const app::Context& ctx, std::string_view name) {
  // Reads all rows and sets no limit, so the error for several results can state how many there
  // were.
  auto values = column<T>(ctx, name);
  if (!values) return std::unexpected(values.error());
  if (values->empty()) {
    return std::unexpected(NotFoundError(std::string(QueryAccess::Entity(node()).label)));
  }
  if (values->size() > 1) {
    return std::unexpected(Error::Plain(
        fmt::format("store: {} returned {} results when one was expected", name, values->size())));
  }
  return std::move((*values)[0]);
}

// The column names are ignored: the callback gets each row as it comes, and an error it returns
// ends the read.
Result<void> ColumnScan::Each(const app::Context& ctx, const RowFn& onRow) {
  return eachRow(ctx, {[](const std::vector<std::string>&) -> Result<void> { return {}; }, onRow});
}

Result<std::vector<std::string>> ColumnScan::Strings(const app::Context& ctx) {
  return column<std::string>(ctx, "Strings");
}
Result<std::vector<int64_t>> ColumnScan::Ints(const app::Context& ctx) {
  return column<int64_t>(ctx, "Ints");
}
Result<std::vector<double>> ColumnScan::Float64s(const app::Context& ctx) {
  return column<double>(ctx, "Float64s");
}
Result<std::vector<bool>> ColumnScan::Bools(const app::Context& ctx) {
  return column<bool>(ctx, "Bools");
}
Result<std::string> ColumnScan::String(const app::Context& ctx) {
  return only<std::string>(ctx, "Strings");
}
Result<int64_t> ColumnScan::Int(const app::Context& ctx) {
  return only<int64_t>(ctx, "Ints");
}
Result<double> ColumnScan::Float64(const app::Context& ctx) {
  return only<double>(ctx, "Float64s");
}
Result<bool> ColumnScan::Bool(const app::Context& ctx) {
  return only<bool>(ctx, "Bools");
}
// The X forms from here on do the same reads but throw the error instead of returning it.
std::vector<std::string> ColumnScan::StringsX(const app::Context& ctx) {
  return ValueOrThrow(Strings(ctx));
}
std::vector<int64_t> ColumnScan::IntsX(const app::Context& ctx) {
  return ValueOrThrow(Ints(ctx));
}
std::vector<double> ColumnScan::Float64sX(const app::Context& ctx) {
  return ValueOrThrow(Float64s(ctx));
}
std::vector<bool> ColumnScan::BoolsX(const app::Context& ctx) {
  return ValueOrThrow(Bools(ctx));
}
std::string ColumnScan::StringX(const app::Context& ctx) {
  return ValueOrThrow(String(ctx));
}
int64_t ColumnScan::IntX(const app::Context& ctx) {
  return ValueOrThrow(Int(ctx));
}
double ColumnScan::Float64X(const app::Context& ctx) {
  return ValueOrThrow(Float64(ctx));
}
bool ColumnScan::BoolX(const app::Context& ctx) {
  return ValueOrThrow(Bool(ctx));
}

// A selection is itself a query, so its own fields, conditions and limit go into the statement.
template <class Q>
Result<void> Selection<Q>::eachRow(const app::Context& ctx, const RowSink& sink) {
  return streamColumns(ctx, *this, "Select", aggregates_, false, sink);
}

template <class Q>
size_t Selection<Q>::selectedFields() {
  return QueryAccess::Fields(*this).size();
}

// A grouping holds the query it was made from. The flag `true` turns that query's requested fields
// into the GROUP BY list.
template <class Q>
Result<void> Grouping<Q>::eachRow(const app::Context& ctx, const RowSink& sink) {
  return streamColumns(ctx, query_, "GroupBy", aggregates_, true, sink);
}

template <class Q>
size_t Grouping<Q>::selectedFields() {
  return QueryAccess::Fields(query_).size();
}

// The member bodies of these templates are defined here and not in a header, so other translation
// units can link only to the versions instantiated below. A new entity needs a line for its
// builder, its selection and its grouping.
template class QueryBuilder<Book, BookQuery>;
template class QueryBuilder<Illust, IllustQuery>;
template class QueryBuilder<Tag, TagQuery>;
template class QueryBuilder<TagAlias, TagAliasQuery>;
template class Selection<BookQuery>;
template class Selection<IllustQuery>;
template class Selection<TagQuery>;
template class Selection<TagAliasQuery>;
template class Grouping<BookQuery>;
template class Grouping<IllustQuery>;
template class Grouping<TagQuery>;
template class Grouping<TagAliasQuery>;

// ---- typed queries and traversals ---------------------------------------------------------------

BookQuery::BookQuery(std::shared_ptr<const Config> config)
    : QueryBuilder(schema::kBook, std::move(config)) {}
IllustQuery::IllustQuery(std::shared_ptr<const Config> config)
    : QueryBuilder(schema::kIllust, std::move(config)) {}
TagQuery::TagQuery(std::shared_ptr<const Config> config)
    : QueryBuilder(schema::kTag, std::move(config)) {}
TagAliasQuery::TagAliasQuery(std::shared_ptr<const Config> config)
    : QueryBuilder(schema::kTagAlias, std::move(config)) {}

// The number passed by each traversal is the edge's position in the owner's schema edge list; a
// tag's are 0 for illustrations, 1 for the parent, 2 for children and 3 for aliases. Reordering
// that list means changing these numbers and those of the record versions below.
IllustQuery BookQuery::QueryIllusts() const {
  return detail::NeighboursOfQuery<IllustQuery>(*this, 0);
}
BookQuery IllustQuery::QueryBooks() const {
  return detail::NeighboursOfQuery<BookQuery>(*this, 0);
}
TagQuery IllustQuery::QueryTags() const {
  return detail::NeighboursOfQuery<TagQuery>(*this, 1);
}
IllustQuery TagQuery::QueryIllusts() const {
  return detail::NeighboursOfQuery<IllustQuery>(*this, 0);
}
TagQuery TagQuery::QueryParent() const {
  return detail::NeighboursOfQuery<TagQuery>(*this, 1);
}
TagQuery TagQuery::QueryChildren() const {
  return detail::NeighboursOfQuery<TagQuery>(*this, 2);
}
TagAliasQuery TagQuery::QueryAliases() const {
  return detail::NeighboursOfQuery<TagAliasQuery>(*this, 3);
}

// The record versions start from one known id and use the configuration that `selectRecords`
// stored in the record. The id is read now, so a later change to the record does not affect the
// query.
IllustQuery Book::QueryIllusts() const {
  return detail::NeighboursOfRecord<Book, IllustQuery>(RecordAccess::ConfigOf(*this), 0, ID);
}
BookQuery Illust::QueryBooks() const {
  return detail::NeighboursOfRecord<Illust, BookQuery>(RecordAccess::ConfigOf(*this), 0, ID);
}
TagQuery Illust::QueryTags() const {
  return detail::NeighboursOfRecord<Illust, TagQuery>(RecordAccess::ConfigOf(*this), 1, ID);
}
IllustQuery Tag::QueryIllusts() const {
  return detail::NeighboursOfRecord<Tag, IllustQuery>(RecordAccess::ConfigOf(*this), 0, ID);
}
TagQuery Tag::QueryParent() const {
  return detail::NeighboursOfRecord<Tag, TagQuery>(RecordAccess::ConfigOf(*this), 1, ID);
}
TagQuery Tag::QueryChildren() const {
  return detail::NeighboursOfRecord<Tag, TagQuery>(RecordAccess::ConfigOf(*this), 2, ID);
}
TagAliasQuery Tag::QueryAliases() const {
  return detail::NeighboursOfRecord<Tag, TagAliasQuery>(RecordAccess::ConfigOf(*this), 3, ID);
}

}  // namespace vistrelle::store
