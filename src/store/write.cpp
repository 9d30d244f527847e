/*
 * Turns the mutations collected by the builders into SQL that inserts, updates and deletes records
 * together with their edges. A builder's Save or Exec wraps createRow, updateRow, updateRows or
 * deleteRows in a step, throughHooks runs that step inside the entity's hooks, and expect turns
 * the type-erased result back into the builder's own type. Writes of several statements share one
 * WriteTx, which joins a transaction already open on the driver or else opens its own and rolls it
 * back unless Commit was reached. The template bodies live here, so the macro at the end has to
 * instantiate them for each entity.
 */
#include "store/write.hpp"

#include <algorithm>
#include <typeinfo>

#include <fmt/format.h>

#include "store/engine.hpp"
#include "store/text.hpp"

namespace vistrelle::store {

using detail::MutationAccess;
using detail::RecordAccess;

namespace {

// A null config becomes a default one, so the constructors can dereference it at once. Whether it
// has a driver is checked when a write runs, and reported there as an error.
std::shared_ptr<const Config> orEmpty(std::shared_ptr<const Config> config) {
  return config ? std::move(config) : std::make_shared<const Config>();
}

// For 3 this gives "?, ?, ?". Zero gives an empty string, which createRow avoids by using DEFAULT
// VALUES.
std::string placeholders(size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += i == 0 ? "?" : ", ?";
  return out;
}

// Times are stored as text in the driver's form, including the zone and the " m=" suffix of a
// clock reading. Anything that is not a Time has to hold a string, since std::get throws
// otherwise.
sql::Value toValue(const Mutation::FieldValue& v) {
  if (const auto* t = std::get_if<Time>(&v)) return FormatDriverTime(*t);
  return std::get<std::string>(v);
}

// A transaction for a write of several statements: the caller's when the driver already is one,
// else a new one that this guard commits or rolls back.
class WriteTx {
 public:
  // With `needed` false the statements run straight on the driver, each on its own. In that case,
  // and when the driver is already in a transaction, the guard owns nothing, so Commit and the
  // destructor leave the transaction to whoever opened it.
  static Result<WriteTx> Begin(const app::Context& ctx, const std::shared_ptr<Driver>& driver,
                               bool needed) {
    if (!needed || driver->InTx()) return WriteTx(driver, false);
    auto tx = driver->BeginTx(ctx, {});
    if (!tx) return std::unexpected(tx.error());
    return WriteTx(std::move(*tx), true);
  }
  Driver& operator*() const { return *driver_; }
  Driver* operator->() const { return driver_.get(); }
  // Does nothing for a joined transaction: its owner decides when the work becomes permanent.
  // `own_` is cleared before the driver is called so that the destructor does not follow a commit
  // with a rollback.
  Result<void> Commit() {
    if (!own_) return {};
    own_ = false;
    return driver_->Commit();
  }
  // This is what makes an early return on an error undo the earlier statements. The rollback's own
  // result is dropped because a destructor has no way to return it.
  ~WriteTx() {
    if (own_) (void)driver_->Rollback();
  }
  // The source must give up ownership: its driver pointer is empty after the move, and its
  // destructor would otherwise call Rollback through it.
  WriteTx(WriteTx&& o) noexcept
      : driver_(std::move(o.driver_)), own_(std::exchange(o.own_, false)) {}

 private:
  WriteTx(std::shared_ptr<Driver> d, bool own) : driver_(std::move(d)), own_(own) {}
  std::shared_ptr<Driver> driver_;
  bool own_;
};

// A set iterates in ascending order without duplicates, so the same ids give the same argument
// list.
std::vector<sql::Value> values(const std::set<int64_t>& ids) {
  return {ids.begin(), ids.end()};
}

// Links every one of `owners` to every one of `ids` over a many-to-many edge, skipping links that
// exist. Both lists travel as JSON arrays, so their length is not bounded by SQLite's argument
// limit.
Result<void> addLinks(const app::Context& ctx, Driver& d, const schema::Edge& edge,
                      const std::vector<int64_t>& owners, const std::set<int64_t>& ids) {
  // Without owners or ids there are no pairs to link, and no statement is run.
  if (owners.empty() || ids.empty()) return {};
  std::string text;
  std::vector<sql::Value> args;
  if (owners.size() == 1 && ids.size() == 1) {
    // One link: a statement of one row, which inside a transaction needs no statement journal
    // (a statement of many rows writes one, to a file once it outgrew memory).
    text = fmt::format("INSERT INTO {} ({}, {}) VALUES (?, ?) ON CONFLICT DO NOTHING",
                       sql::Quote(edge.table), sql::Quote(edge.column0), sql::Quote(edge.column1));
    // The owner goes into column0 unless the edge is seen from its inverse side. Owner 5 and id 9
    // are stored as (5, 9), or as (9, 5) when `inverse` is set.
    args = {owners[0], *ids.begin()};
    if (edge.inverse) std::swap(args[0], args[1]);
  } else {
    // Rows follow the join table's column order, whichever side owns the edge.
    std::string_view first = edge.inverse ? "t.value" : "o.value";
    std::string_view second = edge.inverse ? "o.value" : "t.value";
    // "WHERE true" keeps SQLite from reading ON CONFLICT as part of the SELECT's join.
    text = fmt::format(
        "INSERT INTO {} ({}, {}) SELECT {}, {} FROM json_each(?) AS o, json_each(?) AS t WHERE "
        "true ON CONFLICT DO NOTHING",
        sql::Quote(edge.table), sql::Quote(edge.column0), sql::Quote(edge.column1), first, second);
    // The join of the two arrays has no condition, so it yields each pairing: owners {1, 2} and
    // ids {7, 8} give (1, 7), (1, 8), (2, 7) and (2, 8). The arguments stay in the order owners,
    // ids even for an inverse edge, because there the selected columns are swapped instead.
    args = {sql::JSONArray(predicate::Values(owners)), sql::JSONArray(values(ids))};
  }
  if (auto r = d.Exec(ctx, text, args); !r) {
    return std::unexpected(
        Error::Wrap(fmt::format("add m2m edge for table {}", edge.table), r.error()));
  }
  return {};
}

// Points the foreign key of rows `ids` at `owner`, taking only rows that have no owner yet.
Result<void> takeRows(const app::Context& ctx, Driver& d, const schema::Edge& edge, int64_t owner,
                      const std::set<int64_t>& ids) {
  if (ids.empty()) return {};
  std::string fk = sql::Quote(edge.column0);
  sql::Expr rows = predicate::InList(sql::Quote("id"), values(ids));
  // The owner comes first because the placeholder in SET precedes those of the id list in WHERE.
  std::vector<sql::Value> args{owner};
  args.insert(args.end(), rows.args.begin(), rows.args.end());
  // The IS NULL test keeps a row from being taken away from its present owner, and lets the count
  // of changed rows show whether one was skipped.
  std::string text = fmt::format("UPDATE {} SET {} = ? WHERE {} AND {} IS NULL",
                                 sql::Quote(edge.table), fk, rows.text, fk);
  auto n = d.Exec(ctx, text, args);
  if (!n) {
    return std::unexpected(
        Error::Wrap(fmt::format("add O2M edge for table {}", edge.table), n.error()));
  }
  // A set has no duplicates, so its size is the number of rows that should have changed: with
  // three ids and one row already owned, two rows change and the call fails. An id without a row
  // ends here too, with the same message, as does a row that already belongs to `owner`. The rows
  // that were taken stay changed until the transaction is rolled back.
  if (*n < static_cast<int64_t>(ids.size())) {
    return std::unexpected(ClassifyConstraint(
        Error::Plain(fmt::format("one of {} is already connected to a different {}",
                                 detail::ListText({ids.begin(), ids.end()}), edge.column0))));
  }
  return {};
}

// Clears (all = true) or removes (`ids`) the links of `owners` over `edge`.
Result<void> dropLinks(const app::Context& ctx, Driver& d, const schema::Edge& edge,
                       const std::vector<int64_t>& owners, bool all, const std::set<int64_t>& ids) {
  // `all` makes the id list irrelevant, so an empty list stops the call only when single links are
  // to be removed.
  if (owners.empty() || (!all && ids.empty())) return {};
  std::string text;
  std::string_view ownerColumn = edge.column0;  // one-to-many: the foreign key names the owner
  std::string_view targetColumn = "id";
  // A many-to-many link is a row of the join table and is deleted. In the one-to-many case the
  // target row itself stays and only loses its owner, by its foreign key becoming NULL.
  if (edge.kind == schema::EdgeKind::ManyToMany) {
    // Seen from the inverse side the two join columns trade roles, in step with the order in which
    // addLinks fills them.
    ownerColumn = edge.inverse ? edge.column1 : edge.column0;
    targetColumn = edge.inverse ? edge.column0 : edge.column1;
    text = fmt::format("DELETE FROM {} WHERE ", sql::Quote(edge.table));
  } else {
    text = fmt::format("UPDATE {} SET {} = NULL WHERE ", sql::Quote(edge.table),
                       sql::Quote(edge.column0));
  }
  // The owner condition is kept even when ids are given, so a listed target that belongs to some
  // other record is left alone.
  sql::Expr where = predicate::InList(sql::Quote(ownerColumn), predicate::Values(owners));
  if (!all) {
    // Text and arguments are extended together. The owners' placeholders come first, so their
    // values have to come first as well.
    sql::Expr targets = predicate::InList(sql::Quote(targetColumn), values(ids));
    where.text += " AND " + targets.text;
    where.args.insert(where.args.end(), targets.args.begin(), targets.args.end());
  }
  if (auto r = d.Exec(ctx, text + where.text, where.args); !r) {
    return std::unexpected(
        Error::Wrap(fmt::format("remove m2m edge for table {}", edge.table), r.error()));
  }
  return {};
}

// The edge changes of an update for the records `ids`, in the order: many-to-many clears and
// removals, many-to-many additions, one-to-many clears and removals, one-to-many additions.
Result<void> applyEdges(const app::Context& ctx, Driver& d, Mutation& m,
                        const std::vector<int64_t>& ids) {
  const schema::Entity& entity = MutationAccess::Entity(m);
  const auto& edges = MutationAccess::Edges(m);
  // An empty set that outlives the calls, for edges that have no separate removals to pass by
  // reference.
  static const std::set<int64_t> kNone;
  // Many-to-one edges are missing here because their link is a column of the updated row itself,
  // which setList writes.
  for (auto kind : {schema::EdgeKind::ManyToMany, schema::EdgeKind::OneToMany}) {
    for (size_t i = 0; i < entity.edges.size(); ++i) {
      const auto& edge = entity.edges[i];
      if (edge.kind != kind) continue;
      const auto& state = edges[i];
      // Dropping before adding lets one update replace links: with {1, 2} linked, a clear plus the
      // additions {2, 3} leaves {2, 3}. For one-to-many edges the order also matters to takeRows,
      // which accepts only rows without an owner: a row released here can be taken again below.
      auto r = dropLinks(ctx, d, edge, ids, state.cleared,
                         state.cleared || !state.removed ? kNone : *state.removed);
      if (!r) return r;
    }
    for (size_t i = 0; i < entity.edges.size(); ++i) {
      const auto& edge = entity.edges[i];
      if (edge.kind != kind || !edges[i].added) continue;
      if (kind == schema::EdgeKind::ManyToMany) {
        if (auto r = addLinks(ctx, d, edge, ids, *edges[i].added); !r) return r;
        continue;
      }
      // A row has one owner: with several records to update, the first takes the rows and the
      // next ones fail as "already connected".
      for (int64_t owner : ids) {
        if (auto r = takeRows(ctx, d, edge, owner, *edges[i].added); !r) return r;
      }
    }
  }
  return {};
}

// Tells updateRows whether a single UPDATE is enough. A set that is present but empty counts as no
// change. A changed many-to-one parent counts as an edge change too, although setList writes it as
// a column, so such an update takes the path with a transaction.
bool changesEdges(Mutation& m) {
  for (const auto& e : MutationAccess::Edges(m)) {
    if (e.cleared || (e.added && !e.added->empty()) || (e.removed && !e.removed->empty())) {
      return true;
    }
  }
  return false;
}

// The SET list of an update: the parent cleared (unless a new one is set), the fields set in
// declaration order, the new parent.
sql::Expr setList(Mutation& m) {
  const schema::Entity& entity = MutationAccess::Entity(m);
  const auto& fields = MutationAccess::Fields(m);
  const auto& edges = MutationAccess::Edges(m);
  std::vector<std::string> terms;
  sql::Expr out;
  // One value is enough because the entity has a single foreign key column. If several ids were
  // added, the smallest is used, being the first of the set.
  std::optional<int64_t> parent;
  bool parentCleared = false;
  for (size_t i = 0; i < entity.edges.size(); ++i) {
    if (entity.edges[i].kind != schema::EdgeKind::ManyToOne) continue;
    if (edges[i].added && !edges[i].added->empty()) parent = *edges[i].added->begin();
    parentCleared = edges[i].cleared;
  }
  // When a parent is both cleared and set, only the new value is written, so the column is not
  // assigned twice. NULL is written as a literal and adds no argument, which keeps placeholders
  // and arguments in step.
  if (parentCleared && !parent) terms.push_back(sql::Quote(entity.foreignKey) + " = NULL");
  for (size_t i = 0; i < fields.size(); ++i) {
    // An unset field is left out of the list, so the row keeps its stored value.
    if (!fields[i]) continue;
    terms.push_back(sql::Quote(entity.fields[i].column) + " = ?");
    out.args.push_back(toValue(*fields[i]));
  }
  // The parent's term and argument are both added last. Callers append the arguments of their
  // WHERE clause after these, matching the order of the placeholders in the full statement.
  if (parent) {
    terms.push_back(sql::Quote(entity.foreignKey) + " = ?");
    out.args.emplace_back(*parent);
  }
  // With no terms the text is empty. Callers test for that and skip the UPDATE, since SQL does not
  // allow SET without an assignment.
  out.text = fmt::format("{}", fmt::join(terms, ", "));
  return out;
}

// " AND <predicates>" over the entity's table, or an error a predicate recorded.
Result<sql::Expr> predicates(Mutation& m) {
  // The predicates write their conditions into a selector, which also keeps an error one of them
  // met. The returned clause has no leading keyword: callers put WHERE or AND in front of it, and
  // treat empty text as no condition.
  sql::Selector s(std::string(MutationAccess::Entity(m).table));
  for (const auto& p : MutationAccess::Predicates(m)) p(s);
  if (s.Problem()) return std::unexpected(*s.Problem());
  return s.WhereClause();
}

// Runs `step` through the entity's hooks, the first hook outermost.
template <class E, class M>
Result<std::any> throughHooks(
    const app::Context& ctx, const std::vector<Hook>& hooks, M& mutation,
    const std::function<Result<std::any>(const app::Context&, M&)>& step) {
  if (hooks.empty()) return step(ctx, mutation);
  // The whole list is checked before the first hook is called, so an empty entry fails the write
  // before any hook has had side effects.
  for (const Hook& h : hooks) {
    if (!h) {
      return std::unexpected(
          Error::Plain("store: uninitialized hook (missing runtime registration?)"));
    }
  }
  // This innermost mutator holds `mutation` and `step` by reference, so the chain is valid only
  // while this call runs. A hook must not keep its `next` for later.
  Mutator chain = [&](const app::Context& c, Mutation& given) -> Result<std::any> {
    // A hook may pass on another mutation object than the one it was given. One of a different
    // entity's type is refused here, before any SQL is run.
    auto* typed = dynamic_cast<M*>(&given);
    if (typed == nullptr) {
      return std::unexpected(Error::Plain(
          fmt::format("unexpected mutation type {}", detail::TypeName(typeid(given), true))));
    }
    if (typed != &mutation) mutation = *typed;  // a hook's changes reach the SQL step
    return step(c, mutation);
  };
  // Wrapping starts with the last hook, which puts the first one outside. For hooks A and B the
  // calls go A, B, step and return in the opposite order. A hook that returns without calling its
  // `next` keeps the step, and with it the SQL, from running.
  for (auto it = hooks.rbegin(); it != hooks.rend(); ++it) chain = (*it)(std::move(chain));
  return chain(ctx, mutation);
}

// Undoes the type erasure that hooks require. The step itself produces a T, but a hook can replace
// the result with a value of its own.
template <class T, class M>
Result<T> expect(Result<std::any> r, const M& mutation) {
  if (!r) return std::unexpected(r.error());
  // The pointer form of any_cast gives null on a type mismatch instead of throwing, so a wrong
  // value from a hook becomes an ordinary error.
  if (auto* v = std::any_cast<T>(&*r)) return std::move(*v);
  return std::unexpected(Error::Plain(fmt::format("unexpected node type {} returned from {}",
                                                  detail::TypeName(r->type()),
                                                  detail::TypeName(typeid(mutation), true))));
}

// Inserts one row with its edges and returns a record built from the mutation's values, without
// reading the row back. It runs inside the hooks, so fields that hooks filled in are taken into
// account.
template <class E>
Result<std::shared_ptr<E>> createRow(const app::Context& ctx, typename Traits<E>::Mutation& m) {
  const schema::Entity& entity = Traits<E>::Entity();
  const auto& config = MutationAccess::ConfigOf(m);
  if (!config->driver) return std::unexpected(Error::Plain("store: the builder has no driver"));
  const auto& fields = MutationAccess::Fields(m);
  const auto& edges = MutationAccess::Edges(m);
  // In a create each field must have a value by now, either set by the caller, defaulted in Save
  // or supplied by a hook. The check comes before any statement, and the loops below dereference
  // the fields relying on it.
  for (size_t i = 0; i < fields.size(); ++i) {
    if (!fields[i]) {
      return std::unexpected(
          ValidationError(std::string(entity.fields[i].column),
                          Error::Plain(fmt::format("store: missing required field \"{}.{}\"",
                                                   entity.name, entity.fields[i].column))));
    }
  }
  auto record = std::make_shared<E>();
  RecordAccess::ConfigOf(*record) = config;
  // Index i addresses both the record member in kFields and the value in the mutation, so the two
  // must list the fields in the same order. std::get throws if the types at an index differ.
  detail::ForIndex<std::tuple_size_v<decltype(Traits<E>::kFields)>>([&](auto i) {
    auto& member = (*record).*std::get<i>(Traits<E>::kFields);
    member = std::get<std::decay_t<decltype(member)>>(*fields[i]);
  });
  std::vector<std::string> columns;
  std::vector<sql::Value> args;
  for (size_t i = 0; i < fields.size(); ++i) {
    columns.push_back(sql::Quote(entity.fields[i].column));
    args.push_back(toValue(*fields[i]));
  }
  bool needTx = false;
  for (size_t i = 0; i < entity.edges.size(); ++i) {
    const auto& added = edges[i].added;
    if (!added || added->empty()) continue;
    // The parent's id is a column of the new row and goes into the INSERT itself. Links of the
    // other kinds need the new row's id, so they follow as statements of their own.
    if (entity.edges[i].kind == schema::EdgeKind::ManyToOne) {
      columns.push_back(sql::Quote(entity.foreignKey));
      args.emplace_back(*added->begin());
      if (auto* fk = RecordAccess::ForeignKey(*record)) *fk = *added->begin();
    } else {
      // The row and its links have to appear together or not at all. A row without such links is a
      // single statement and needs no transaction.
      needTx = true;  // links in other tables
    }
  }
  auto fail = [](Error err) { return std::unexpected(ClassifyConstraint(std::move(err))); };
  auto tx = WriteTx::Begin(ctx, config->driver, needTx);
  if (!tx) return fail(tx.error());
  // SQLite has no INSERT with empty column and value lists, so a row without columns uses DEFAULT
  // VALUES.
  std::string text = columns.empty()
                         ? fmt::format("INSERT INTO {} DEFAULT VALUES", sql::Quote(entity.table))
                         : fmt::format("INSERT INTO {} ({}) VALUES ({})", sql::Quote(entity.table),
                                       fmt::join(columns, ", "), placeholders(columns.size()));
  auto inserted = (*tx)->Insert(ctx, text, args);
  if (!inserted) return fail(inserted.error());
  const int64_t id = *inserted;
  // The new id acts as the only owner. If a link fails, the return destroys the guard, which rolls
  // back the inserted row when the transaction is its own.
  for (size_t i = 0; i < entity.edges.size(); ++i) {
    const auto& edge = entity.edges[i];
    if (!edges[i].added || edge.kind == schema::EdgeKind::ManyToOne) continue;
    auto linked = edge.kind == schema::EdgeKind::ManyToMany
                      ? addLinks(ctx, **tx, edge, {id}, *edges[i].added)
                      : takeRows(ctx, **tx, edge, id, *edges[i].added);
    if (!linked) return fail(linked.error());
  }
  if (auto c = tx->Commit(); !c) return fail(c.error());
  // The id and the done mark are set after the commit, so a failed create leaves them as they were
  // in the mutation.
  record->ID = id;
  MutationAccess::ID(m) = id;
  MutationAccess::Done(m) = true;
  return record;
}

// Reads back a record after an update.
template <class E>
Result<std::shared_ptr<E>> readBack(const app::Context& ctx, Driver& d,
                                    const std::shared_ptr<const Config>& config, int64_t id,
                                    const std::vector<std::string>& select,
                                    const sql::Expr& extra) {
  const schema::Entity& entity = Traits<E>::Entity();
  // The id is always column 0, which the row reader relies on. A selected "id" is skipped below so
  // that it is not fetched twice.
  std::vector<std::string> names{"id"};
  if (select.empty()) {
    for (const auto& f : entity.fields) names.emplace_back(f.column);
  } else {
    for (const auto& f : select) {
      if (f != "id") names.push_back(f);
    }
  }
  std::vector<std::string> columns;
  for (const auto& n : names) columns.push_back(sql::Quote(entity.table) + "." + sql::Quote(n));
  std::vector<sql::Value> args{id};
  std::string text =
      fmt::format("SELECT {} FROM {} WHERE {}.{} = ?", fmt::join(columns, ", "),
                  sql::Quote(entity.table), sql::Quote(entity.table), sql::Quote("id"));
  // The update's predicates are applied once more to the changed row. If an update sets a name
  // from "a" to "b" under the condition that it equals "a", the row no longer matches here and the
  // call ends in NotFoundError.
  if (!extra.text.empty()) {
    text += " AND " + extra.text;
    args.insert(args.end(), extra.args.begin(), extra.args.end());
  }
  std::shared_ptr<E> record;
  auto r = d.Query(ctx, text, args, [&](const Row& row) -> Result<void> {
    record = std::make_shared<E>();
    RecordAccess::ConfigOf(*record) = config;
    record->ID = row.Int(0);
    for (size_t i = 1; i < names.size(); ++i) {
      // NULL leaves the member at the value a new record has.
      if (row.Type(static_cast<int>(i)) == ColumnType::Null) continue;
      std::string_view value = row.Text(static_cast<int>(i));
      // The foreign key is not one of the entity's fields, so it is read only when `select` names
      // it.
      if (names[i] == entity.foreignKey) {
        if (auto* fk = RecordAccess::ForeignKey(*record)) *fk = row.Int(static_cast<int>(i));
        continue;
      }
      // Finds the member for a column name known only at run time, by comparing it with each
      // field's column. Since kFields is indexed at compile time, the branch for Time or string is
      // chosen per member.
      detail::ForIndex<std::tuple_size_v<decltype(Traits<E>::kFields)>>([&](auto f) {
        if (entity.fields[f].column != names[i]) return;
        auto& member = (*record).*std::get<f>(Traits<E>::kFields);
        if constexpr (std::is_same_v<std::decay_t<decltype(member)>, Time>) {
          // Text that does not parse leaves the zero time in place instead of failing the whole
          // read.
          if (auto t = ParseDriverTime(value)) member = *t;
        } else {
          member = std::string(value);
        }
      });
    }
    return {};
  });
  if (!r) return std::unexpected(r.error());
  if (!record) return std::unexpected(NotFoundError(std::string(entity.label)));
  return record;
}

// Updates one record by id: its columns, then its edges, then a read of the result, all in one
// transaction so that the returned record shows exactly what was written.
template <class E>
Result<std::shared_ptr<E>> updateRow(const app::Context& ctx, typename Traits<E>::Mutation& m,
                                     const std::vector<std::string>& select) {
  const schema::Entity& entity = Traits<E>::Entity();
  const auto& config = MutationAccess::ConfigOf(m);
  if (!config->driver) return std::unexpected(Error::Plain("store: the builder has no driver"));
  auto id = MutationAccess::ID(m);
  if (!id) {
    return std::unexpected(ValidationError(
        "id", Error::Plain(fmt::format("store: missing \"{}.id\" for update", entity.name))));
  }
  // The names become column names in readBack's SELECT, so unknown ones are refused before the
  // transaction starts.
  for (const auto& f : select) {
    if (!schema::ValidColumn(entity, f)) {
      return std::unexpected(ValidationError(
          f, Error::Plain(fmt::format("store: invalid field {} for query", detail::QuoteText(f)))));
    }
  }
  // Evaluated ahead of the transaction, so an error recorded by a predicate costs no statement.
  // The result serves both the UPDATE and the final read.
  auto extra = predicates(m);
  if (!extra) return std::unexpected(extra.error());
  auto fail = [&](Error err) { return std::unexpected(ClassifyConstraint(std::move(err))); };
  auto tx = WriteTx::Begin(ctx, config->driver, true);
  if (!tx) return fail(tx.error());
  std::string table = sql::Quote(entity.table);
  std::string where = fmt::format("{}.{} = ?", table, sql::Quote("id"));
  if (!extra->text.empty()) where += " AND " + extra->text;
  sql::Expr set = setList(m);
  // An update that changes only links has no SET list and goes straight to the edges.
  if (!set.text.empty()) {
    // The order of the arguments follows the text: the SET values, the id, then the predicates.
    std::vector<sql::Value> args = set.args;
    args.emplace_back(*id);
    args.insert(args.end(), extra->args.begin(), extra->args.end());
    auto n =
        (*tx)->Exec(ctx, fmt::format("UPDATE {} SET {} WHERE {}", table, set.text, where), args);
    if (!n) return fail(n.error());
    // With predicates, zero changed rows means that the record is missing or does not match, and
    // the edges must not be touched. Without predicates a missing row is noticed by readBack.
    if (*n == 0 && !extra->text.empty()) {
      return fail(NotFoundError(std::string(entity.label)));
    }
  }
  // The edge statements go by id alone and do not test the predicates. If nothing was set and the
  // record does not match, readBack finds no row and the failure rolls these changes back, or
  // leaves that to the owner of a joined transaction.
  if (auto r = applyEdges(ctx, **tx, m, {*id}); !r) return fail(r.error());
  auto record = readBack<E>(ctx, **tx, config, *id, select, *extra);
  if (!record) return fail(record.error());
  if (auto c = tx->Commit(); !c) return fail(c.error());
  MutationAccess::Done(m) = true;
  return record;
}

// Updates the records that match the predicates and returns how many there were. Without
// predicates that is the whole table.
template <class E>
Result<int64_t> updateRows(const app::Context& ctx, typename Traits<E>::Mutation& m) {
  const schema::Entity& entity = Traits<E>::Entity();
  const auto& config = MutationAccess::ConfigOf(m);
  if (!config->driver) return std::unexpected(Error::Plain("store: the builder has no driver"));
  auto extra = predicates(m);
  if (!extra) return std::unexpected(extra.error());
  auto fail = [&](Error err) { return std::unexpected(ClassifyConstraint(std::move(err))); };
  std::string table = sql::Quote(entity.table);
  sql::Expr set = setList(m);
  if (!changesEdges(m)) {
    // Only columns change: one statement carrying the predicates.
    int64_t n = 0;
    // With neither columns nor edges to change, no statement runs and the count is 0, however many
    // rows would have matched.
    if (!set.text.empty()) {
      std::string text = fmt::format("UPDATE {} SET {}", table, set.text);
      std::vector<sql::Value> args = set.args;
      if (!extra->text.empty()) {
        text += " WHERE " + extra->text;
        args.insert(args.end(), extra->args.begin(), extra->args.end());
      }
      auto changed = config->driver->Exec(ctx, text, args);
      if (!changed) return fail(changed.error());
      n = *changed;
    }
    MutationAccess::Done(m) = true;
    return n;
  }
  // The matching ids are fixed before anything is written, because the new column values could
  // change which rows the predicates select. The UPDATE and the edge changes then work on the same
  // list of records.
  auto tx = WriteTx::Begin(ctx, config->driver, true);
  if (!tx) return fail(tx.error());
  std::vector<int64_t> ids;
  std::string select = fmt::format("SELECT {}.{} FROM {}", table, sql::Quote("id"), table);
  if (!extra->text.empty()) select += " WHERE " + extra->text;
  auto r = (*tx)->Query(ctx, select, extra->args, [&](const Row& row) -> Result<void> {
    ids.push_back(row.Int(0));
    return {};
  });
  if (!r) return fail(Error::Wrap(fmt::format("querying table {}", entity.table), r.error()));
  // An empty id list skips the UPDATE, and applyEdges also does nothing without owners, so an
  // update that matches no row still succeeds with 0.
  if (!ids.empty() && !set.text.empty()) {
    sql::Expr rows = predicate::InList(table + "." + sql::Quote("id"), predicate::Values(ids));
    std::vector<sql::Value> args = set.args;
    args.insert(args.end(), rows.args.begin(), rows.args.end());
    auto n = (*tx)->Exec(ctx, fmt::format("UPDATE {} SET {} WHERE {}", table, set.text, rows.text),
                         args);
    if (!n) return fail(n.error());
  }
  if (auto e = applyEdges(ctx, **tx, m, ids); !e) return fail(e.error());
  if (auto c = tx->Commit(); !c) return fail(c.error());
  MutationAccess::Done(m) = true;
  // The count is of matched records, not of changed links.
  return static_cast<int64_t>(ids.size());
}

// Shared by the builders for many rows and for one. The WHERE clause comes from the predicates
// alone: an id stored in the mutation is not looked at, and without predicates the whole table is
// deleted.
template <class E>
Result<int64_t> deleteRows(const app::Context& ctx, typename Traits<E>::Mutation& m) {
  const schema::Entity& entity = Traits<E>::Entity();
  const auto& config = MutationAccess::ConfigOf(m);
  if (!config->driver) return std::unexpected(Error::Plain("store: the builder has no driver"));
  auto extra = predicates(m);
  if (!extra) return std::unexpected(extra.error());
  std::string text = fmt::format("DELETE FROM {}", sql::Quote(entity.table));
  if (!extra->text.empty()) text += " WHERE " + extra->text;
  // One statement: the foreign keys' cascades run inside it.
  auto n = config->driver->Exec(ctx, text, extra->args);
  MutationAccess::Done(m) = true;
  if (!n) return std::unexpected(ClassifyConstraint(n.error()));
  return *n;
}

// The position in schema::Entities() is the index into the hooks' byEntity. Entities are compared
// by address, so `entity` must be the registered object and not a copy of it.
size_t indexOf(const schema::Entity& entity) {
  auto all = schema::Entities();
  return static_cast<size_t>(std::find(all.begin(), all.end(), &entity) - all.begin());
}

}  // namespace

// ---- builders -----------------------------------------------------------------------------------

template <class E, class M, class Self>
WriteBuilder<E, M, Self>::WriteBuilder(std::shared_ptr<const Config> config, Operation op)
    : config_(orEmpty(std::move(config))),
      mutation_(std::make_shared<M>(config_, op)),
      hooks_(config_->hooks->byEntity[indexOf(Traits<E>::Entity())]) {}

template <class E, class M, class Self>
CreateBuilder<E, M, Self>::CreateBuilder(std::shared_ptr<const Config> config)
    : WriteBuilder<E, M, Self>(std::move(config), Operation::Create) {}

// Fills in defaults, then runs createRow through the hooks. An entity with no hooks goes directly
// to the step.
template <class E, class M, class Self>
Result<std::shared_ptr<E>> CreateBuilder<E, M, Self>::Save(const app::Context& ctx) {
  // Defaults first: the creation time of the entities that have one.
  const schema::Entity& entity = Traits<E>::Entity();
  auto& fields = MutationAccess::Fields(this->m());
  // A time the caller has set is kept. Because this happens before the hooks run, they already see
  // the default and may replace it.
  for (size_t i = 0; i < fields.size(); ++i) {
    if (!fields[i] && entity.fields[i].defaultNow) fields[i] = Time::Now();
  }
  std::function<Result<std::any>(const app::Context&, M&)> step = [](const app::Context& c,
                                                                     M& m) -> Result<std::any> {
    // The step uses the mutation it is handed, which by then carries any changes the hooks made.
    auto r = createRow<E>(c, m);
    if (!r) return std::unexpected(r.error());
    return std::any(std::move(*r));
  };
  return expect<std::shared_ptr<E>>(throughHooks<E>(ctx, this->hooks_, this->m(), step), this->m());
}

// The X variants differ from their namesakes only in throwing the error instead of returning it.
template <class E, class M, class Self>
std::shared_ptr<E> CreateBuilder<E, M, Self>::SaveX(const app::Context& ctx) {
  return ValueOrThrow(Save(ctx));
}

template <class E, class M, class Self>
Result<void> CreateBuilder<E, M, Self>::Exec(const app::Context& ctx) {
  auto r = Save(ctx);
  if (!r) return std::unexpected(r.error());
  return {};
}

template <class E, class M, class Self>
void CreateBuilder<E, M, Self>::ExecX(const app::Context& ctx) {
  ValueOrThrow(Exec(ctx));
}

template <class E, class C>
CreateBulkBuilder<E, C>::CreateBulkBuilder(std::shared_ptr<const Config> config,
                                           std::vector<C> builders)
    : config_(orEmpty(std::move(config))), builders_(std::move(builders)) {}

// Saves the builders one after another in a single transaction and returns the records in the
// builders' order. Each one runs its own defaults and hooks.
template <class E, class C>
Result<std::vector<std::shared_ptr<E>>> CreateBulkBuilder<E, C>::Save(const app::Context& ctx) {
  std::vector<std::shared_ptr<E>> out;
  // An empty list succeeds even without a driver.
  if (builders_.empty()) return out;
  if (!config_->driver) return std::unexpected(Error::Plain("store: the builder has no driver"));
  // All rows in one transaction: each builder's save joins it.
  auto tx = WriteTx::Begin(ctx, config_->driver, true);
  if (!tx) return std::unexpected(tx.error());
  // A copy of the config carries the transaction's driver, so the shared config_ stays untouched.
  // Since that driver is in a transaction, the WriteTx inside each save joins it and leaves the
  // commit to this function.
  auto txConfig = std::make_shared<Config>(*config_);
  // The empty deleter makes this a pointer that owns nothing: the driver belongs to `tx`. It must
  // therefore not be used once this function has returned.
  txConfig->driver = std::shared_ptr<Driver>(&**tx, [](Driver*) {});
  for (C& b : builders_) {
    // The save works on a fresh builder with a copy of the mutation, so defaults, hook changes and
    // the new id do not reach the caller's builder.
    C joined(txConfig);
    *joined.Mutation() = *b.Mutation();
    // This has to follow the copy above, which brought along the config of `b` and with it the
    // driver outside the transaction.
    MutationAccess::SetConfig(*joined.Mutation(), txConfig);
    auto r = joined.Save(ctx);
    // The first failure ends the loop, and the guard rolls back the rows saved before it if it
    // opened the transaction.
    if (!r) return std::unexpected(r.error());
    // The returned record outlives the transaction, so it gets the lasting config back in place of
    // the one with the borrowed driver.
    RecordAccess::ConfigOf(**r) = config_;
    out.push_back(std::move(*r));
  }
  if (auto c = tx->Commit(); !c) return std::unexpected(c.error());
  return out;
}

template <class E, class C>
std::vector<std::shared_ptr<E>> CreateBulkBuilder<E, C>::SaveX(const app::Context& ctx) {
  return ValueOrThrow(Save(ctx));
}

template <class E, class C>
Result<void> CreateBulkBuilder<E, C>::Exec(const app::Context& ctx) {
  auto r = Save(ctx);
  if (!r) return std::unexpected(r.error());
  return {};
}

template <class E, class C>
void CreateBulkBuilder<E, C>::ExecX(const app::Context& ctx) {
  ValueOrThrow(Exec(ctx));
}

template <class E, class M, class Self>
UpdateBuilder<E, M, Self>::UpdateBuilder(std::shared_ptr<const Config> config)
    : FilteredWriteBuilder<E, M, Self>(std::move(config), Operation::Update) {}

// Returns the number of matched records as updateRows counts them. Unlike a create, an update
// fills in no default times.
template <class E, class M, class Self>
Result<int64_t> UpdateBuilder<E, M, Self>::Save(const app::Context& ctx) {
  std::function<Result<std::any>(const app::Context&, M&)> step = [](const app::Context& c,
                                                                     M& m) -> Result<std::any> {
    auto r = updateRows<E>(c, m);
    if (!r) return std::unexpected(r.error());
    return std::any(*r);
  };
  return expect<int64_t>(throughHooks<E>(ctx, this->hooks_, this->m(), step), this->m());
}

template <class E, class M, class Self>
int64_t UpdateBuilder<E, M, Self>::SaveX(const app::Context& ctx) {
  return ValueOrThrow(Save(ctx));
}

template <class E, class M, class Self>
Result<void> UpdateBuilder<E, M, Self>::Exec(const app::Context& ctx) {
  auto r = Save(ctx);
  if (!r) return std::unexpected(r.error());
  return {};
}

template <class E, class M, class Self>
void UpdateBuilder<E, M, Self>::ExecX(const app::Context& ctx) {
  ValueOrThrow(Exec(ctx));
}

// The old record is what the mutation consults for values before the update. One that the caller
// already holds saves a query.
template <class E, class M, class Self>
UpdateOneBuilder<E, M, Self>::UpdateOneBuilder(std::shared_ptr<const Config> config, int64_t id,
                                               std::shared_ptr<E> old)
    : FilteredWriteBuilder<E, M, Self>(std::move(config), Operation::UpdateOne) {
  // updateRow refuses to run without this id and addresses the row by it.
  MutationAccess::ID(this->m()) = id;
  if (old) {
    MutationAccess::SetOldSource<E>(
        this->m(), [old](const app::Context&) -> Result<std::shared_ptr<E>> { return old; });
  } else {
    // Read with Get the first time an old value is asked for.
    auto config_ = this->config_;
    // The config and the id are captured by value, not through the builder, so the source does not
    // depend on the builder's lifetime.
    MutationAccess::SetOldSource<E>(
        this->m(), [config_, id](const app::Context& ctx) -> Result<std::shared_ptr<E>> {
          auto q = detail::NewQuery<E>(config_);
          detail::QueryAccess::Predicates(q).push_back(predicate::FieldEQ("id", id));
          return q.Only(ctx);
        });
  }
}

template <class E, class M, class Self>
Result<std::shared_ptr<E>> UpdateOneBuilder<E, M, Self>::Save(const app::Context& ctx) {
  // Capturing `this` for select_ is fine because the step runs within this call and is not stored.
  std::function<Result<std::any>(const app::Context&, M&)> step = [this](const app::Context& c,
                                                                         M& m) -> Result<std::any> {
    auto r = updateRow<E>(c, m, select_);
    if (!r) return std::unexpected(r.error());
    return std::any(std::move(*r));
  };
  return expect<std::shared_ptr<E>>(throughHooks<E>(ctx, this->hooks_, this->m(), step), this->m());
}

template <class E, class M, class Self>
std::shared_ptr<E> UpdateOneBuilder<E, M, Self>::SaveX(const app::Context& ctx) {
  return ValueOrThrow(Save(ctx));
}

template <class E, class M, class Self>
Result<void> UpdateOneBuilder<E, M, Self>::Exec(const app::Context& ctx) {
  auto r = Save(ctx);
  if (!r) return std::unexpected(r.error());
  return {};
}

template <class E, class M, class Self>
void UpdateOneBuilder<E, M, Self>::ExecX(const app::Context& ctx) {
  ValueOrThrow(Exec(ctx));
}

template <class E, class M, class Self>
DeleteBuilder<E, M, Self>::DeleteBuilder(std::shared_ptr<const Config> config)
    : FilteredWriteBuilder<E, M, Self>(std::move(config), Operation::Delete) {}

// Returns the number of rows deleted. Zero is a normal result here, in contrast to
// DeleteOneBuilder.
template <class E, class M, class Self>
Result<int64_t> DeleteBuilder<E, M, Self>::Exec(const app::Context& ctx) {
  std::function<Result<std::any>(const app::Context&, M&)> step = [](const app::Context& c,
                                                                     M& m) -> Result<std::any> {
    auto r = deleteRows<E>(c, m);
    if (!r) return std::unexpected(r.error());
    return std::any(*r);
  };
  return expect<int64_t>(throughHooks<E>(ctx, this->hooks_, this->m(), step), this->m());
}

template <class E, class M, class Self>
int64_t DeleteBuilder<E, M, Self>::ExecX(const app::Context& ctx) {
  return ValueOrThrow(Exec(ctx));
}

template <class E, class M, class Self>
DeleteOneBuilder<E, M, Self>::DeleteOneBuilder(std::shared_ptr<const Config> config, int64_t id)
    : FilteredWriteBuilder<E, M, Self>(std::move(config), Operation::DeleteOne) {
  MutationAccess::ID(this->m()) = id;
  // The id is added as a predicate because deleteRows builds its WHERE clause from predicates
  // only. Without this line the delete would not be limited to one row.
  this->m().WhereP({predicate::FieldEQ("id", id)});
}

template <class E, class M, class Self>
Result<void> DeleteOneBuilder<E, M, Self>::Exec(const app::Context& ctx) {
  std::function<Result<std::any>(const app::Context&, M&)> step = [](const app::Context& c,
                                                                     M& m) -> Result<std::any> {
    auto r = deleteRows<E>(c, m);
    if (!r) return std::unexpected(r.error());
    return std::any(*r);
  };
  auto n = expect<int64_t>(throughHooks<E>(ctx, this->hooks_, this->m(), step), this->m());
  if (!n) return std::unexpected(n.error());
  // Zero rows means that there is no record with this id, or that a further predicate excluded it.
  // Both are reported as not found.
  if (*n == 0) return std::unexpected(NotFoundError(std::string(Traits<E>::Entity().label)));
  return {};
}

template <class E, class M, class Self>
void DeleteOneBuilder<E, M, Self>::ExecX(const app::Context& ctx) {
  ValueOrThrow(Exec(ctx));
}

// Creates all builder code for one entity, with the class names pasted together from E: Book gives
// BookCreate, BookUpdate and so on. WriteBuilder appears once per builder because the derived
// class is one of its template arguments. The record's Update() passes a copy of the record as the
// old value, so later changes to the record do not alter what the mutation sees as old.
#define VISTRELLE_STORE_INSTANTIATE(E)                                                             \
  template class WriteBuilder<E, E##Mutation, E##Create>;                                          \
  template class CreateBuilder<E, E##Mutation, E##Create>;                                         \
  template class CreateBulkBuilder<E, E##Create>;                                                  \
  template class WriteBuilder<E, E##Mutation, E##Update>;                                          \
  template class UpdateBuilder<E, E##Mutation, E##Update>;                                         \
  template class WriteBuilder<E, E##Mutation, E##UpdateOne>;                                       \
  template class UpdateOneBuilder<E, E##Mutation, E##UpdateOne>;                                   \
  template class WriteBuilder<E, E##Mutation, E##Delete>;                                          \
  template class DeleteBuilder<E, E##Mutation, E##Delete>;                                         \
  template class WriteBuilder<E, E##Mutation, E##DeleteOne>;                                       \
  template class DeleteOneBuilder<E, E##Mutation, E##DeleteOne>;                                   \
  E##Create::E##Create(std::shared_ptr<const Config> config) : CreateBuilder(std::move(config)) {} \
  E##Update::E##Update(std::shared_ptr<const Config> config) : UpdateBuilder(std::move(config)) {} \
  E##UpdateOne::E##UpdateOne(std::shared_ptr<const Config> config, int64_t id,                     \
                             std::shared_ptr<E> old)                                               \
      : UpdateOneBuilder(std::move(config), id, std::move(old)) {}                                 \
  E##Delete::E##Delete(std::shared_ptr<const Config> config) : DeleteBuilder(std::move(config)) {} \
  E##DeleteOne::E##DeleteOne(std::shared_ptr<const Config> config, int64_t id)                     \
      : DeleteOneBuilder(std::move(config), id) {}                                                 \
  E##UpdateOne E::Update() const {                                                                 \
    return E##UpdateOne(RecordAccess::ConfigOf(*this), ID, std::make_shared<E>(*this));            \
  }

// An entity missing from this list has no compiled builders, and using them elsewhere fails at
// link time.
VISTRELLE_STORE_INSTANTIATE(Book)
VISTRELLE_STORE_INSTANTIATE(Illust)
VISTRELLE_STORE_INSTANTIATE(Tag)
VISTRELLE_STORE_INSTANTIATE(TagAlias)
#undef VISTRELLE_STORE_INSTANTIATE

}  // namespace vistrelle::store
