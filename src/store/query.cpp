// The query builders: their state, their final calls (each running one of the reads of
// query_reads.hpp through the interceptors), and the typed queries with their traversals.

#include "store/query.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "store/engine.hpp"
#include "store/query_interception.hpp"
#include "store/query_reads.hpp"
#include "store/query_statement.hpp"

namespace vistrelle::store {

using detail::QueryAccess;
using detail::RecordAccess;

namespace {

// The search compares addresses, so `entity` must be the very object that schema::Entities()
// points to. A copy with the same contents is not found, and the result is then the number of
// entities, which is no valid index.
size_t entityIndex(const schema::Entity& entity) {
  auto all = schema::Entities();
  return static_cast<size_t>(std::find(all.begin(), all.end(), &entity) - all.begin());
}

// Replaces a null config with a default one, which lets the QueryState constructor dereference
// config_ without a check.
std::shared_ptr<const Config> orEmpty(std::shared_ptr<const Config> config) {
  return config ? std::move(config) : std::make_shared<const Config>();
}

}  // namespace

namespace detail {

// A copy of an edge's query, so that loading does not change the builder it came from.
std::unique_ptr<QueryState> copyOf(const QueryState& q) {
  // CloneNode hands back a QueryNode pointer, though the object behind it is a full typed builder.
  // The downcast holds because the builders all derive from QueryState, and ownership passes
  // straight from release() into the new pointer.
  return std::unique_ptr<QueryState>(static_cast<QueryState*>(q.CloneNode().release()));
}

}  // namespace detail

namespace detail {

// `owners` is whatever may stand inside "IN (...)": a "?" with one id, or a whole sub-select. Each
// form uses that text exactly once, so its arguments can be passed on unchanged and still match
// the placeholders. For owners {"?", {7}} a one-to-many edge gives "<column0> IN (?)" with 7
// bound.
sql::Expr NeighbourCondition(const schema::Entity& owner, const schema::Edge& edge,
                             const sql::Selector& target, const sql::Expr& owners) {
  switch (edge.kind) {
    case schema::EdgeKind::ManyToMany: {
      // One join table serves both directions of a link. The owner's ids are in column0, or in
      // column1 when the edge is the inverse side, and the target's ids are in the other column.
      std::string_view ownerColumn = edge.inverse ? edge.column1 : edge.column0;
      std::string_view targetColumn = edge.inverse ? edge.column0 : edge.column1;
      std::string join = sql::Quote(edge.table);
      return {
          fmt::format("{} IN (SELECT {}.{} FROM {} WHERE {}.{} IN ({}))", target.C("id"), join,
                      sql::Quote(targetColumn), join, join, sql::Quote(ownerColumn), owners.text),
          owners.args};
    }
    case schema::EdgeKind::OneToMany:
      // The foreign key is on the target's own row, so it is compared directly and needs no
      // sub-select.
      return {fmt::format("{} IN ({})", target.C(edge.column0), owners.text), owners.args};
    // Here the foreign key is on the owner's row, so the owners are looked up by id to collect the
    // ids they point to. An owner whose key is NULL adds only a NULL to that list, which matches
    // no target.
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
  Q q(config);
  const schema::Entity& owner = Traits<E>::Entity();
  // The id is captured by value, so the record may be gone by the time the query runs. The
  // condition is kept as an ordinary predicate rather than as the query's source, so IDs does not
  // turn on uniqueness because of it.
  QueryAccess::Predicates(q).push_back([&owner, edge, id](sql::Selector& s) {
    s.Where(NeighbourCondition(owner, owner.edges[edge], s, {"?", {id}}));
  });
  return q;
}

// A query of the neighbours over `edge` of the rows `source` selects (a traversal).
template <class Q>
Q NeighboursOfQuery(const QueryState& source, size_t edge) {
  Q q(QueryAccess::ConfigOf(const_cast<QueryState&>(source)));
  // A snapshot: later changes to the source builder do not reach the traversal. It is held by
  // shared_ptr because a std::function must be copyable, so clones of the traversal share this one
  // copy.
  std::shared_ptr<QueryState> from = copyOf(source);
  QueryAccess::Source(q) = [from, edge](const app::Context& ctx,
                                        const sql::Selector& target) -> Result<sql::Expr> {
    // This runs when the outer statement is built, with that run's context. An error in the source
    // query therefore surfaces from the final call, not from the Query<Edge> call that made the
    // traversal.
    auto st = prepare(ctx, *from);
    if (!st) return std::unexpected(st.error());
    std::vector<sql::Value> args;
    std::string text = fmt::format("SELECT {} FROM {}", st->selector.C("id"), st->from);
    // The bound values gathered here belong to the placeholders in `text`, so the two have to
    // travel on together.
    text += tail(*from, st->selector, args, true, true);
    const schema::Entity& owner = QueryAccess::Entity(*from);
    return NeighbourCondition(owner, owner.edges[edge], target, {std::move(text), std::move(args)});
  };
  return q;
}

}  // namespace detail

QueryNode::~QueryNode() = default;

QueryState::QueryState(const schema::Entity& entity, std::shared_ptr<const Config> config)
    : QueryNode(entity), config_(orEmpty(std::move(config))) {
  // The query takes its own list of interceptors now. One added to the config later does not reach
  // queries that already exist.
  interceptors_ = config_->interceptors->byEntity[entityIndex(entity)];
}

// Delegates to the assignment so that the deep copy of the edge queries is written in one place
// only.
QueryState::QueryState(const QueryState& other) : QueryNode(other) {
  *this = other;
}

// Written by hand because a defaulted copy would share the edge queries in with_ between both
// builders. A member added to QueryState must be added here too, or clones silently lose it.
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
  linkOrder_ = other.linkOrder_;
  // Cloning an edge query comes back through this operator, so loads nested inside loads are
  // copied to any depth. Empty slots are cleared, which drops an edge query this object held
  // before.
  for (size_t i = 0; i < with_.size(); ++i) {
    with_[i] =
        other.with_[i] ? std::shared_ptr<QueryState>(detail::copyOf(*other.with_[i])) : nullptr;
  }
  source_ = other.source_;
  return *this;
}

// Predicates accumulate over calls, while Limit, Offset and Unique overwrite the earlier value.
void QueryState::where(std::vector<predicate::Apply> ps) {
  for (auto& p : ps) predicates_.push_back(std::move(p));
}

void QueryState::addFields(std::vector<std::string> fields) {
  for (auto& f : fields) fields_.push_back(std::move(f));
}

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

template <class E, class Self>
Self& QueryBuilder<E, Self>::Unique(bool unique) {
  QueryAccess::Unique(*this) = unique;
  return self();
}

// `edge` is the edge's slot in its entity and must fit the four slots of with_. A second request
// for the same edge replaces the first one.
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
  return detail::selectAll<E>(ctx, *this);
}

template <class E, class Self>
auto QueryBuilder<E, Self>::AllX(const app::Context& ctx) -> Records {
  return ValueOrThrow(All(ctx));
}

template <class E, class Self>
Result<std::shared_ptr<E>> QueryBuilder<E, Self>::First(const app::Context& ctx) {
  // Opened before the call to All, so that it covers the whole delegated read.
  detail::OpScope scope(*this, "First");
  // Replaces the caller's limit, but the offset still applies: after Limit(10).Offset(5) this
  // reads the sixth row.
  Limit(1);
  auto all = All(ctx);
  if (!all) return std::unexpected(all.error());
  if (all->empty()) return std::unexpected(NotFoundError(std::string(Traits<E>::Entity().label)));
  return (*all)[0];
}

template <class E, class Self>
std::shared_ptr<E> QueryBuilder<E, Self>::FirstX(const app::Context& ctx) {
  auto r = First(ctx);
  // Only "not found" becomes nullptr; any other error still goes to ValueOrThrow.
  if (!r && IsNotFound(r.error())) return nullptr;
  return ValueOrThrow(std::move(r));
}

template <class E, class Self>
Result<int64_t> QueryBuilder<E, Self>::FirstID(const app::Context& ctx) {
  detail::OpScope scope(*this, "FirstID");
  Limit(1);
  auto ids = IDs(ctx);
  if (!ids) return std::unexpected(ids.error());
  if (ids->empty()) return std::unexpected(NotFoundError(std::string(Traits<E>::Entity().label)));
  return (*ids)[0];
}

template <class E, class Self>
int64_t QueryBuilder<E, Self>::FirstIDX(const app::Context& ctx) {
  auto r = FirstID(ctx);
  if (!r && IsNotFound(r.error())) return 0;
  return ValueOrThrow(std::move(r));
}

// The caller's own limit is replaced by 2, so an earlier Limit(1) cannot hide a second match. No
// rows give NotFoundError, one row is returned, and two give NotSingularError.
template <class E, class Self>
Result<std::shared_ptr<E>> QueryBuilder<E, Self>::Only(const app::Context& ctx) {
  detail::OpScope scope(*this, "Only");
  Limit(2);  // two are enough to tell "one" from "more than one"
  auto all = All(ctx);
  if (!all) return std::unexpected(all.error());
  std::string label(Traits<E>::Entity().label);
  if (all->empty()) return std::unexpected(NotFoundError(label));
  if (all->size() > 1) return std::unexpected(NotSingularError(label));
  return (*all)[0];
}

// Unlike FirstX, a missing row is an error here, not nullptr.
template <class E, class Self>
std::shared_ptr<E> QueryBuilder<E, Self>::OnlyX(const app::Context& ctx) {
  return ValueOrThrow(Only(ctx));
}

template <class E, class Self>
Result<int64_t> QueryBuilder<E, Self>::OnlyID(const app::Context& ctx) {
  detail::OpScope scope(*this, "OnlyID");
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
  // A traversal returns each id once unless told otherwise. The test is whether uniqueness was set
  // at all, so an explicit Unique(false) is respected.
  if (QueryAccess::Source(*this) && !QueryAccess::Unique(*this)) Unique(true);
  // The read uses the query it is handed, not `this`, so it follows whatever query is passed down
  // to it.
  std::function<Result<std::vector<int64_t>>(const app::Context&, QueryState&)> base =
      [](const app::Context& c, QueryState& q) { return detail::selectIDs(c, q); };
  return detail::intercepted<std::vector<int64_t>>(ctx, *this, "IDs", base);
}

template <class E, class Self>
std::vector<int64_t> QueryBuilder<E, Self>::IDsX(const app::Context& ctx) {
  return ValueOrThrow(IDs(ctx));
}

// Unlike IDs and First, this leaves the builder's limit and uniqueness as they were.
template <class E, class Self>
Result<int64_t> QueryBuilder<E, Self>::Count(const app::Context& ctx) {
  std::function<Result<int64_t>(const app::Context&, QueryState&)> base =
      [](const app::Context& c, QueryState& q) { return detail::selectCount(c, q); };
  return detail::intercepted<int64_t>(ctx, *this, "Count", base);
}

template <class E, class Self>
int64_t QueryBuilder<E, Self>::CountX(const app::Context& ctx) {
  return ValueOrThrow(Count(ctx));
}

template <class E, class Self>
Result<int64_t> QueryBuilder<E, Self>::CountLinks(std::string_view edge, const app::Context& ctx) {
  // The edge name is captured as a view, so its characters must stay alive until the call returns.
  std::function<Result<int64_t>(const app::Context&, QueryState&)> base =
      [edge](const app::Context& c, QueryState& q) { return detail::selectLinkCount(c, q, edge); };
  return detail::intercepted<int64_t>(ctx, *this, "CountLinks", base);
}

// Reads at most one id, through FirstID, and so also leaves that call's limit of 1 in place of the
// caller's. Only "not found" means false; other failures are returned as errors, so a failed read
// is not mistaken for an absent row.
template <class E, class Self>
Result<bool> QueryBuilder<E, Self>::Exist(const app::Context& ctx) {
  detail::OpScope scope(*this, "Exist");
  auto id = FirstID(ctx);
  if (id) return true;
  if (IsNotFound(id.error())) return false;
  return std::unexpected(Error::Wrap("store: check existence", id.error()));
}

template <class E, class Self>
bool QueryBuilder<E, Self>::ExistX(const app::Context& ctx) {
  return ValueOrThrow(Exist(ctx));
}

// The member templates above are defined in this source file, so other translation units can link
// only to the instantiations listed here. A new entity's builder needs its own line, placed after
// the definitions.
template class QueryBuilder<Book, BookQuery>;
template class QueryBuilder<Illust, IllustQuery>;
template class QueryBuilder<Tag, TagQuery>;
template class QueryBuilder<TagAlias, TagAliasQuery>;

// ---- typed queries and traversals ---------------------------------------------------------------

BookQuery::BookQuery(std::shared_ptr<const Config> config)
    : QueryBuilder(schema::kBook, std::move(config)) {}
// The base keeps the address of the entity and finds the interceptors by it, so the schema object
// itself is passed.
IllustQuery::IllustQuery(std::shared_ptr<const Config> config)
    : QueryBuilder(schema::kIllust, std::move(config)) {}
TagQuery::TagQuery(std::shared_ptr<const Config> config)
    : QueryBuilder(schema::kTag, std::move(config)) {}
TagAliasQuery::TagAliasQuery(std::shared_ptr<const Config> config)
    : QueryBuilder(schema::kTagAlias, std::move(config)) {}

// In each traversal the slot must be looked up in the source's entity, since it indexes that
// entity's edges, and the result type must be the entity the edge leads to.
IllustQuery BookQuery::QueryIllusts() const {
  return detail::NeighboursOfQuery<IllustQuery>(*this, schema::EdgeSlot(schema::kBook, "Illusts"));
}
BookQuery IllustQuery::QueryBooks() const {
  return detail::NeighboursOfQuery<BookQuery>(*this, schema::EdgeSlot(schema::kIllust, "Books"));
}
TagQuery IllustQuery::QueryTags() const {
  return detail::NeighboursOfQuery<TagQuery>(*this, schema::EdgeSlot(schema::kIllust, "Tags"));
}
IllustQuery TagQuery::QueryIllusts() const {
  return detail::NeighboursOfQuery<IllustQuery>(*this, schema::EdgeSlot(schema::kTag, "Illusts"));
}
// Tags sharing a parent yield that parent once, because the condition tests each candidate row
// with IN instead of joining.
TagQuery TagQuery::QueryParent() const {
  return detail::NeighboursOfQuery<TagQuery>(*this, schema::EdgeSlot(schema::kTag, "Parent"));
}
// Goes down one level. The result is a TagQuery again, so calling it twice selects the
// grandchildren.
TagQuery TagQuery::QueryChildren() const {
  return detail::NeighboursOfQuery<TagQuery>(*this, schema::EdgeSlot(schema::kTag, "Children"));
}
TagAliasQuery TagQuery::QueryAliases() const {
  return detail::NeighboursOfQuery<TagAliasQuery>(*this, schema::EdgeSlot(schema::kTag, "Aliases"));
}

// The record's traversals take only its config and ID, so they read the current links from the
// database and ignore edges already loaded into the record.
IllustQuery Book::QueryIllusts() const {
  return detail::NeighboursOfRecord<Book, IllustQuery>(
      RecordAccess::ConfigOf(*this), schema::EdgeSlot(schema::kBook, "Illusts"), ID);
}
BookQuery Illust::QueryBooks() const {
  return detail::NeighboursOfRecord<Illust, BookQuery>(
      RecordAccess::ConfigOf(*this), schema::EdgeSlot(schema::kIllust, "Books"), ID);
}
TagQuery Illust::QueryTags() const {
  return detail::NeighboursOfRecord<Illust, TagQuery>(
      RecordAccess::ConfigOf(*this), schema::EdgeSlot(schema::kIllust, "Tags"), ID);
}
IllustQuery Tag::QueryIllusts() const {
  return detail::NeighboursOfRecord<Tag, IllustQuery>(
      RecordAccess::ConfigOf(*this), schema::EdgeSlot(schema::kTag, "Illusts"), ID);
}
// For a tag without a parent the query matches nothing: FirstX gives nullptr, while OnlyX throws.
TagQuery Tag::QueryParent() const {
  return detail::NeighboursOfRecord<Tag, TagQuery>(RecordAccess::ConfigOf(*this),
                                                   schema::EdgeSlot(schema::kTag, "Parent"), ID);
}
TagQuery Tag::QueryChildren() const {
  return detail::NeighboursOfRecord<Tag, TagQuery>(RecordAccess::ConfigOf(*this),
                                                   schema::EdgeSlot(schema::kTag, "Children"), ID);
}
// Predicates added to the result come after the owner condition and narrow this tag's aliases
// further.
TagAliasQuery Tag::QueryAliases() const {
  return detail::NeighboursOfRecord<Tag, TagAliasQuery>(
      RecordAccess::ConfigOf(*this), schema::EdgeSlot(schema::kTag, "Aliases"), ID);
}

}  // namespace vistrelle::store
