#pragma once

// Inside the store: how the generic engine reaches the typed records, mutations and builders.
// Traits<E> maps an entity to its declaration, its record members (in declaration order) and its
// edges; everything else is written once over it.

#include <memory>
#include <tuple>
#include <utility>

#include "store/builders.hpp"
#include "store/driver.hpp"
#include "store/mutation.hpp"
#include "store/query.hpp"
#include "store/records.hpp"
#include "store/schema.hpp"

namespace vistrelle::store {

// Declared without a body, so using the engine with an entity that has no specialisation fails to
// compile.
template <class E>
struct Traits;

template <>
struct Traits<Book> {
  static constexpr const schema::Entity& Entity() { return schema::kBook; }
  static constexpr EntityIndex kIndex = EntityIndex::Book;
  using Mutation = BookMutation;
  using Query = BookQuery;
  static constexpr auto kFields = std::make_tuple(&Book::BookID, &Book::CreatedAt, &Book::BookName);
  static constexpr auto kEdges = std::make_tuple(&BookEdges::Illusts);
};

template <>
struct Traits<Illust> {
  static constexpr const schema::Entity& Entity() { return schema::kIllust; }
  static constexpr EntityIndex kIndex = EntityIndex::Illust;
  using Mutation = IllustMutation;
  using Query = IllustQuery;
  static constexpr auto kFields = std::make_tuple(&Illust::IllustID, &Illust::CreatedAt,
                                                  &Illust::Sha1Hash, &Illust::OriginalURL);
  static constexpr auto kEdges = std::make_tuple(&IllustEdges::Books, &IllustEdges::Tags);
};

template <>
struct Traits<Tag> {
  static constexpr const schema::Entity& Entity() { return schema::kTag; }
  static constexpr EntityIndex kIndex = EntityIndex::Tag;
  using Mutation = TagMutation;
  using Query = TagQuery;
  static constexpr auto kFields =
      std::make_tuple(&Tag::TagID, &Tag::CreatedAt, &Tag::TagType, &Tag::OfficialName);
  static constexpr auto kEdges = std::make_tuple(&TagEdges::Illusts, &TagEdges::Parent,
                                                 &TagEdges::Children, &TagEdges::Aliases);
};

template <>
struct Traits<TagAlias> {
  static constexpr const schema::Entity& Entity() { return schema::kTagAlias; }
  static constexpr EntityIndex kIndex = EntityIndex::TagAlias;
  using Mutation = TagAliasMutation;
  using Query = TagAliasQuery;
  static constexpr auto kFields = std::make_tuple(&TagAlias::Alias);
  static constexpr auto kEdges = std::tuple<>();
};

namespace detail {

struct RecordAccess {
  static std::shared_ptr<const Config>& ConfigOf(RecordBase& r) { return r.config_; }
  static const std::shared_ptr<const Config>& ConfigOf(const RecordBase& r) { return r.config_; }
  static auto& Values(RecordBase& r) { return r.values_; }
  // Overloads are chosen by static type. A Tag or TagAlias yields the address of its key, other
  // records fall to the RecordBase overload and yield null; a Tag passed as a RecordBase& would
  // get null as well.
  static std::optional<int64_t>* ForeignKey(Tag& r) { return &r.tagChildren_; }
  static std::optional<int64_t>* ForeignKey(TagAlias& r) { return &r.tagAliases_; }
  static std::optional<int64_t>* ForeignKey(RecordBase&) { return nullptr; }
  // Reads the key by value. Here an entity without a key and a key that is unset both give
  // nullopt; use ForeignKey where the difference matters.
  static std::optional<int64_t> ForeignKeyOf(const Tag& r) { return r.tagChildren_; }
  static std::optional<int64_t> ForeignKeyOf(const TagAlias& r) { return r.tagAliases_; }
  static std::optional<int64_t> ForeignKeyOf(const RecordBase&) { return std::nullopt; }
  template <class Edges>
  static auto& Loaded(Edges& e) {
    return e.loaded_;
  }
  template <class Edges>
  static const auto& Loaded(const Edges& e) {
    return e.loaded_;
  }
};

// The references returned here let the engine edit a mutation directly, without going through its
// public setters.
struct MutationAccess {
  static auto& Fields(Mutation& m) { return m.fields_; }
  static auto& Edges(Mutation& m) { return m.edges_; }
  static auto& Predicates(Mutation& m) { return m.predicates_; }
  static auto& ID(Mutation& m) { return m.id_; }
  static bool& Done(Mutation& m) { return m.done_; }
  // Dereferences entity_, so the mutation must already be bound to an entity.
  static const schema::Entity& Entity(const Mutation& m) { return *m.entity_; }
  static const std::shared_ptr<const Config>& ConfigOf(const Mutation& m) { return m.config_; }
  // Rebinds a mutation to another client's configuration; EntityClient::Mutate calls it after
  // copying a mutation, since the copy carries the old one.
  static void SetConfig(Mutation& m, std::shared_ptr<const Config> c) { m.config_ = std::move(c); }
  template <class E>
  static void SetOldSource(EntityMutation<E>& m,
                           typename EntityMutation<E>::OldValueSource source) {
    // A new OldValue replaces the pointer rather than being written through it, so copies of the
    // mutation that share the previous one keep it, and a value held there is not reused with the
    // new source.
    m.old_ = std::make_shared<typename EntityMutation<E>::OldValue>();
    m.old_->source = std::move(source);
    m.hasOldSource_ = true;
  }
};

struct QueryAccess {
  static QueryState& State(QueryState& q) { return q; }
  static auto& ConfigOf(QueryState& q) { return q.config_; }
  static auto& Interceptors(QueryState& q) { return q.interceptors_; }
  static auto& Predicates(QueryState& q) { return q.predicates_; }
  static auto& Order(QueryState& q) { return q.order_; }
  static auto& Limit(QueryState& q) { return q.limit_; }
  static auto& Offset(QueryState& q) { return q.offset_; }
  static auto& Unique(QueryState& q) { return q.unique_; }
  static auto& Fields(QueryState& q) { return q.fields_; }
  static auto& WithForeignKeys(QueryState& q) { return q.withForeignKeys_; }
  static bool LinkOrder(const QueryState& q) { return q.linkOrder_; }
  static auto& With(QueryState& q) { return q.with_; }
  static auto& Source(QueryState& q) { return q.source_; }
  static std::string& OpName(QueryNode& q) { return q.opName_; }
  static const schema::Entity& Entity(const QueryNode& q) { return *q.entity_; }
};

// Calls f(std::integral_constant<size_t, I>) for each I < N.
template <size_t N, class F>
void ForIndex(F&& f) {
  // The index arrives as a type, so f can use it as a template argument, as in std::get. The comma
  // fold runs in ascending order: N = 3 calls f with 0, 1, 2, and N = 0 calls nothing. Results of
  // f are discarded, so a call cannot stop the loop.
  [&]<size_t... I>(std::index_sequence<I...>) {
    (f(std::integral_constant<size_t, I>{}), ...);
  }
  (std::make_index_sequence<N>{});
}

// The shape of the member decides the cardinality: a vector of shared pointers is a to-many edge,
// a single shared pointer a to-one edge. Another shape has no definition and does not compile.
template <class T>
struct EdgeTarget;
template <class T>
struct EdgeTarget<std::vector<std::shared_ptr<T>>> {
  using Type = T;
  static constexpr bool kUnique = false;
};
template <class T>
struct EdgeTarget<std::shared_ptr<T>> {
  using Type = T;
  static constexpr bool kUnique = true;
};

template <class P>
struct MemberPointer;
// Splits the pointer type: for std::shared_ptr<Tag> C::* the class C is dropped and Type is
// std::shared_ptr<Tag>.
template <class C, class M>
struct MemberPointer<M C::*> {
  using Type = M;
};

// The neighbour type of an edge member pointer, and whether the edge holds at most one.
template <class P>
struct EdgeOf {
  using Member = typename MemberPointer<std::remove_cv_t<P>>::Type;
  using Target = typename EdgeTarget<Member>::Type;
  // P may be const, as elements of a constexpr tuple are, because remove_cv strips that. A
  // reference is not stripped, so the type of a std::get expression needs its reference removed
  // first.
  static constexpr bool kUnique = EdgeTarget<Member>::kUnique;
};

// Whether Traits<E> agrees with the declaration, checked while compiling: one record member per
// declared field, in its order and of its type, and one edge member per declared edge, to the
// declared entity and holding one neighbour exactly when the edge is ManyToOne. A mismatch fails
// to compile with the reason.
template <class T>
consteval schema::FieldType FieldTypeOf() {
  if constexpr (std::is_same_v<T, Time>) {
    return schema::FieldType::Time;
  } else {
    static_assert(std::is_same_v<T, std::string>, "a record field is std::string or Time");
    return schema::FieldType::String;
  }
}

template <class E>
consteval bool MatchesDeclaration() {
  const schema::Entity& entity = Traits<E>::Entity();
  constexpr size_t fields = std::tuple_size_v<decltype(Traits<E>::kFields)>;
  constexpr size_t edges = std::tuple_size_v<decltype(Traits<E>::kEdges)>;
  if (fields != entity.fields.size()) throw "Traits<E>::kFields: not one member per field";
  if (edges != entity.edges.size()) throw "Traits<E>::kEdges: not one member per edge";
  [&]<size_t... I>(std::index_sequence<I...>) {
    auto check = [&](schema::FieldType type, size_t i) {
      if (type != entity.fields[i].type) throw "Traits<E>::kFields: a member of another type";
    };
    (check(FieldTypeOf<typename MemberPointer<
               std::remove_cv_t<std::tuple_element_t<I, decltype(Traits<E>::kFields)>>>::Type>(),
           I),
     ...);
  }
  (std::make_index_sequence<fields>{});
  [&]<size_t... I>(std::index_sequence<I...>) {
    [[maybe_unused]] auto check = [&](std::string_view target, bool unique, size_t i) {
      const schema::Edge& edge = entity.edges[i];
      if (target != edge.target) throw "Traits<E>::kEdges: a member to another entity";
      if (unique != (edge.kind == schema::EdgeKind::ManyToOne)) {
        throw "Traits<E>::kEdges: a member holding one neighbour on an edge holding many";
      }
    };
    using Edges = decltype(Traits<E>::kEdges);
    (check(Traits<typename EdgeOf<std::tuple_element_t<I, Edges>>::Target>::Entity().name,
           EdgeOf<std::tuple_element_t<I, Edges>>::kUnique, I),
     ...);
  }
  (std::make_index_sequence<edges>{});
  return true;
}

static_assert(MatchesDeclaration<Book>());
static_assert(MatchesDeclaration<Illust>());
static_assert(MatchesDeclaration<Tag>());
static_assert(MatchesDeclaration<TagAlias>());

// The refusal of a mutation made without a configuration (by hand, not by a client).
inline constexpr const char* kNoConfiguration = "store: mutation has no configuration";

// A fresh query of entity E on `config`.
template <class E>
typename Traits<E>::Query NewQuery(std::shared_ptr<const Config> config) {
  // A configuration taken from a Tx holds the transaction's driver, so a query made from it runs
  // inside that transaction.
  return typename Traits<E>::Query(std::move(config));
}

// The condition on the neighbours over `edge` of the owners whose ids `owners` selects ("?" with
// an id, or a sub-select); `target` is the neighbour table's selector.
sql::Expr NeighbourCondition(const schema::Entity& owner, const schema::Edge& edge,
                             const sql::Selector& target, const sql::Expr& owners);

}  // namespace detail

}  // namespace vistrelle::store
