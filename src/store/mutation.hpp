#pragma once

// Mutations: the record of one write still to be performed. Every create, update and delete
// builder keeps its state in one; hooks receive it, may read and change it, and pass it on. The
// state is held generically (one slot per declared field and edge) so one engine serves all four
// entities; the typed operations (`SetOfficialName`, `AddAliasIDs`...) are one-line faces.

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/context.hpp"
#include "store/config.hpp"
#include "store/error.hpp"
#include "store/predicate.hpp"
#include "store/records.hpp"
#include "store/schema.hpp"
#include "store/time.hpp"

namespace vistrelle::store {

// The One variants target a single record by its id, where the plain ones go by predicates. Old
// values can be read only for UpdateOne.
enum class Operation : unsigned {
  Create = 1,
  Update = 2,
  UpdateOne = 4,
  Delete = 8,
  DeleteOne = 16,
};
// "OpCreate", "OpUpdate", ...
std::string_view OperationName(Operation op);

namespace detail {
struct MutationAccess;
}

class Client;
class Tx;

class Mutation {
 public:
  using FieldValue = std::variant<std::string, Time>;

  virtual ~Mutation();

  Operation Op() const { return op_; }
  // Replaces only the operation; the id, staged values and predicates stay. IDs and the old-value
  // reads follow the new operation from then on.
  void SetOp(Operation op) { op_ = op; }
  // "Book", "Illust", "Tag", "TagAlias"
  std::string_view Type() const { return entity_->name; }
  // The target record's id (update-one, delete-one; set after a create).
  std::optional<int64_t> ID() const { return id_; }
  // For update-one and delete-one the id; for other updates and deletes the ids of the rows the
  // predicates match; "IDs is not allowed on <op> operations" for a create.
  Result<std::vector<int64_t>> IDs(const app::Context& ctx) const;
  // Appends raw statement conditions to the predicates.
  void WhereP(std::vector<predicate::Apply> ps);
  // A new client on the mutation's configuration.
  std::unique_ptr<store::Client> Client() const;
  // The transaction the mutation runs in, or "store: mutation is not running in a transaction".
  Result<std::unique_ptr<store::Tx>> Tx() const;

  // Generic access by name, for hooks written once for every entity. Field values are
  // std::string or store::Time inside the std::any.
  std::vector<std::string> Fields() const;
  // Empty both for an unknown name and for a field not set in this mutation; SetField, in
  // contrast, reports an unknown name.
  std::optional<std::any> Field(std::string_view name) const;
  Result<void> SetField(std::string_view name, std::any value);
  // Gives what the row held before the write, as opposed to Field, which gives the staged value.
  // Fails unless the operation is UpdateOne with an id and an old-value source.
  Result<std::any> OldField(const app::Context& ctx, std::string_view name);
  // With fields limited to strings and times there are no increments to report, so these two are
  // constant and AddField fails on every call.
  std::vector<std::string> AddedFields() const { return {}; }
  std::optional<std::any> AddedField(std::string_view) const { return std::nullopt; }
  Result<void> AddField(std::string_view name, std::any value);
  // No field can be cleared to NULL through this interface, so these are constant too, and
  // ClearField fails even for a declared name.
  std::vector<std::string> ClearedFields() const { return {}; }
  bool FieldCleared(std::string_view) const { return false; }
  Result<void> ClearField(std::string_view name);
  Result<void> ResetField(std::string_view name);
  std::vector<std::string> AddedEdges() const;
  std::vector<int64_t> AddedIDs(std::string_view edge) const;
  std::vector<std::string> RemovedEdges() const;
  std::vector<int64_t> RemovedIDs(std::string_view edge) const;
  std::vector<std::string> ClearedEdges() const;
  bool EdgeCleared(std::string_view edge) const;
  // Accepts many-to-one edges only; the typed Clear methods of other edges set the flag directly
  // through clearEdge.
  Result<void> ClearEdge(std::string_view edge);
  Result<void> ResetEdge(std::string_view edge);

 protected:
  Mutation(const schema::Entity& entity, std::shared_ptr<const Config> config, Operation op);
  // Copying is protected here, so code that holds only a base reference cannot slice off the typed
  // part; the derived classes remain copyable.
  Mutation(const Mutation&) = default;
  Mutation& operator=(const Mutation&) = default;

  void setField(size_t i, FieldValue v) { fields_[i] = std::move(v); }
  template <class T>
  std::optional<T> field(size_t i) const {
    if (!fields_[i]) return std::nullopt;
    return std::get<T>(*fields_[i]);
  }
  void resetField(size_t i) { fields_[i].reset(); }
  template <class T>
  Result<T> oldValue(const app::Context& ctx, size_t i, std::string_view op) {
    auto v = oldField(ctx, i, op);
    if (!v) return std::unexpected(v.error());
    return std::get<T>(*v);
  }

  void addIDs(size_t edge, const std::vector<int64_t>& ids);
  void removeIDs(size_t edge, const std::vector<int64_t>& ids);
  void clearEdge(size_t edge) { edges_[edge].cleared = true; }
  bool edgeCleared(size_t edge) const { return edges_[edge].cleared; }
  std::vector<int64_t> addedIDs(size_t edge) const;
  std::vector<int64_t> removedIDs(size_t edge) const;
  void resetEdge(size_t edge) { edges_[edge] = {}; }
  // Replaces the whole set instead of inserting, which keeps at most one id: setting 4 and then 7
  // leaves 7.
  void setUniqueID(size_t edge, int64_t id) { edges_[edge].added = std::set<int64_t>{id}; }
  std::optional<int64_t> uniqueID(size_t edge) const;

  // The record before the write, read through the old-value source.
  virtual Result<std::vector<FieldValue>> oldValues(const app::Context& ctx) = 0;
  // The ids of the rows `predicates` match, read with a query of the entity.
  virtual Result<std::vector<int64_t>> queryIDs(const app::Context& ctx,
                                                std::vector<predicate::Apply> predicates) const = 0;

 private:
  friend struct detail::MutationAccess;
  // The pending changes of one edge. An absent set means that no such change was requested, while
  // an empty one means that a request was made but no ids are left.
  struct EdgeState {
    std::optional<std::set<int64_t>> added;
    std::optional<std::set<int64_t>> removed;
    bool cleared = false;
  };
  Result<FieldValue> oldField(const app::Context& ctx, size_t i, std::string_view op);

  const schema::Entity* entity_;
  std::shared_ptr<const Config> config_;
  Operation op_;
  std::optional<int64_t> id_;
  // Runs parallel to entity_->fields, as edges_ does to entity_->edges; an empty slot is a field
  // this mutation has not set.
  std::vector<std::optional<FieldValue>> fields_;
  std::vector<EdgeState> edges_;
  std::vector<predicate::Apply> predicates_;
  bool done_ = false;
  // Tested by oldField before it calls the virtual oldValues, so the untyped base can tell whether
  // a source exists without knowing its type.
  bool hasOldSource_ = false;
};

// The typed base: the old-value source and predicates of entity E.
template <class E>
class EntityMutation : public Mutation {
 public:
  using OldValueSource = std::function<Result<std::shared_ptr<E>>(const app::Context&)>;

  // Typed predicates are accepted for their own record type only; once unwrapped they join the
  // same list as the raw conditions from WhereP.
  void Where(std::vector<store::Predicate<E>> ps) { WhereP(predicate::Unwrap(ps)); }

 protected:
  using Mutation::Mutation;
  Result<std::vector<FieldValue>> oldValues(const app::Context& ctx) override;
  Result<std::vector<int64_t>> queryIDs(const app::Context& ctx,
                                        std::vector<predicate::Apply> predicates) const override;

 private:
  friend struct detail::MutationAccess;
  // Read at most once: later requests get the same answer.
  struct OldValue {
    OldValueSource source;
    // Has three states: no value before the first read, then either a record or an error, which is
    // kept as well.
    std::optional<Result<std::shared_ptr<E>>> answer;
  };
  // Copies of a mutation share this cache, so a read through one serves the others. While it is
  // null, oldValues returns an error.
  std::shared_ptr<OldValue> old_;
};

namespace detail {
template <schema::FieldType T>
struct FieldValueOf {
  using Type = std::string;
};
template <>
struct FieldValueOf<schema::FieldType::Time> {
  using Type = Time;
};
}  // namespace detail

// The value type (std::string or Time) of field `Name` of entity E, from the declaration.
#define VISTRELLE_STORE_FIELD_VALUE(E, Name) \
  typename detail::FieldValueOf<schema::FieldOf(schema::k##E, #Name).type>::Type

// The typed faces of field `Name` of entity E: SetName, Name, OldName and ResetName, on the field's
// slot in the declaration.
#define VISTRELLE_STORE_MUTATION_FIELD(E, Name)                                                 \
  void Set##Name(VISTRELLE_STORE_FIELD_VALUE(E, Name) v) {                                      \
    setField(schema::FieldSlot(schema::k##E, #Name), std::move(v));                             \
  }                                                                                             \
  std::optional<VISTRELLE_STORE_FIELD_VALUE(E, Name)> Name() const {                            \
    return field<VISTRELLE_STORE_FIELD_VALUE(E, Name)>(schema::FieldSlot(schema::k##E, #Name)); \
  }                                                                                             \
  Result<VISTRELLE_STORE_FIELD_VALUE(E, Name)> Old##Name(const app::Context& ctx) {             \
    return oldValue<VISTRELLE_STORE_FIELD_VALUE(E, Name)>(                                      \
        ctx, schema::FieldSlot(schema::k##E, #Name), "Old" #Name);                              \
  }                                                                                             \
  void Reset##Name() {                                                                          \
    resetField(schema::FieldSlot(schema::k##E, #Name));                                         \
  }

// The typed faces of the edge `Many` of entity E holding any number of neighbours, `One` naming a
// single neighbour: AddOneIDs, ClearMany, ManyCleared, RemoveOneIDs, RemovedManyIDs, ManyIDs and
// ResetMany.
#define VISTRELLE_STORE_MUTATION_EDGE(E, One, Many)                                      \
  static_assert(schema::EdgeOf(schema::k##E, #Many).kind != schema::EdgeKind::ManyToOne, \
                #Many " holds one neighbour");                                           \
  void Add##One##IDs(const std::vector<int64_t>& ids) {                                  \
    addIDs(schema::EdgeSlot(schema::k##E, #Many), ids);                                  \
  }                                                                                      \
  void Clear##Many() {                                                                   \
    clearEdge(schema::EdgeSlot(schema::k##E, #Many));                                    \
  }                                                                                      \
  bool Many##Cleared() const {                                                           \
    return edgeCleared(schema::EdgeSlot(schema::k##E, #Many));                           \
  }                                                                                      \
  void Remove##One##IDs(const std::vector<int64_t>& ids) {                               \
    removeIDs(schema::EdgeSlot(schema::k##E, #Many), ids);                               \
  }                                                                                      \
  std::vector<int64_t> Removed##Many##IDs() const {                                      \
    return removedIDs(schema::EdgeSlot(schema::k##E, #Many));                            \
  }                                                                                      \
  std::vector<int64_t> Many##IDs() const {                                               \
    return addedIDs(schema::EdgeSlot(schema::k##E, #Many));                              \
  }                                                                                      \
  void Reset##Many() {                                                                   \
    resetEdge(schema::EdgeSlot(schema::k##E, #Many));                                    \
  }

// The typed faces of the edge `Name` of entity E holding at most one neighbour: SetNameID,
// ClearName, NameCleared, NameID, NameIDs and ResetName.
#define VISTRELLE_STORE_MUTATION_UNIQUE_EDGE(E, Name)                                    \
  static_assert(schema::EdgeOf(schema::k##E, #Name).kind == schema::EdgeKind::ManyToOne, \
                #Name " holds any number of neighbours");                                \
  void Set##Name##ID(int64_t id) {                                                       \
    setUniqueID(schema::EdgeSlot(schema::k##E, #Name), id);                              \
  }                                                                                      \
  void Clear##Name() {                                                                   \
    clearEdge(schema::EdgeSlot(schema::k##E, #Name));                                    \
  }                                                                                      \
  bool Name##Cleared() const {                                                           \
    return edgeCleared(schema::EdgeSlot(schema::k##E, #Name));                           \
  }                                                                                      \
  std::optional<int64_t> Name##ID() const {                                              \
    return uniqueID(schema::EdgeSlot(schema::k##E, #Name));                              \
  }                                                                                      \
  std::vector<int64_t> Name##IDs() const {                                               \
    return addedIDs(schema::EdgeSlot(schema::k##E, #Name));                              \
  }                                                                                      \
  void Reset##Name() {                                                                   \
    resetEdge(schema::EdgeSlot(schema::k##E, #Name));                                    \
  }

class BookMutation : public EntityMutation<Book> {
 public:
  BookMutation(std::shared_ptr<const Config> config, Operation op);

  VISTRELLE_STORE_MUTATION_FIELD(Book, BookID)
  VISTRELLE_STORE_MUTATION_FIELD(Book, CreatedAt)
  VISTRELLE_STORE_MUTATION_FIELD(Book, BookName)

  VISTRELLE_STORE_MUTATION_EDGE(Book, Illust, Illusts)
};

class IllustMutation : public EntityMutation<Illust> {
 public:
  IllustMutation(std::shared_ptr<const Config> config, Operation op);

  VISTRELLE_STORE_MUTATION_FIELD(Illust, IllustID)
  VISTRELLE_STORE_MUTATION_FIELD(Illust, CreatedAt)
  VISTRELLE_STORE_MUTATION_FIELD(Illust, Sha1Hash)
  VISTRELLE_STORE_MUTATION_FIELD(Illust, OriginalURL)

  VISTRELLE_STORE_MUTATION_EDGE(Illust, Book, Books)
  VISTRELLE_STORE_MUTATION_EDGE(Illust, Tag, Tags)
};

class TagMutation : public EntityMutation<Tag> {
 public:
  TagMutation(std::shared_ptr<const Config> config, Operation op);

  VISTRELLE_STORE_MUTATION_FIELD(Tag, TagID)
  VISTRELLE_STORE_MUTATION_FIELD(Tag, CreatedAt)
  VISTRELLE_STORE_MUTATION_FIELD(Tag, TagType)
  VISTRELLE_STORE_MUTATION_FIELD(Tag, OfficialName)

  VISTRELLE_STORE_MUTATION_EDGE(Tag, Illust, Illusts)
  VISTRELLE_STORE_MUTATION_UNIQUE_EDGE(Tag, Parent)
  VISTRELLE_STORE_MUTATION_EDGE(Tag, Child, Children)
  VISTRELLE_STORE_MUTATION_EDGE(Tag, Alias, Aliases)
};

class TagAliasMutation : public EntityMutation<TagAlias> {
 public:
  TagAliasMutation(std::shared_ptr<const Config> config, Operation op);

  VISTRELLE_STORE_MUTATION_FIELD(TagAlias, Alias)
};

#undef VISTRELLE_STORE_MUTATION_FIELD
#undef VISTRELLE_STORE_MUTATION_EDGE
#undef VISTRELLE_STORE_MUTATION_UNIQUE_EDGE

}  // namespace vistrelle::store
