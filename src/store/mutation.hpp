/*
 * Lets callers stage field values and edge changes for a write and read back what is staged or
 * what the row held before. Numeric positions tie the layers together: the typed setters pass
 * constants that index the slot vectors, and those vectors follow the order of the entity's schema
 * declaration. The untyped base reaches the record type through two virtual calls, oldValues and
 * queryIDs, which EntityMutation answers. An old value can be read only when an id and a source
 * are present, and its first read must come before the mutation is done.
 */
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

// Not constructible by itself: oldValues and queryIDs are pure virtual, since both need the record
// type. Hooks can work through a reference to this base for any of the entities.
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
  std::optional<std::string> stringField(size_t i) const;
  std::optional<Time> timeField(size_t i) const;
  void resetField(size_t i) { fields_[i].reset(); }
  Result<std::string> oldString(const app::Context& ctx, size_t i, std::string_view op);
  Result<Time> oldTime(const app::Context& ctx, size_t i, std::string_view op);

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

// The numbers passed below are positions in the entity's declaration, with fields and edges
// counted separately from zero: here field 0 is BookID and edge 0 is the illusts edge. Reordering
// the declaration without changing these numbers would make the setters write to a different
// column.
class BookMutation : public EntityMutation<Book> {
 public:
  BookMutation(std::shared_ptr<const Config> config, Operation op);

  void SetBookID(std::string v) { setField(0, std::move(v)); }
  std::optional<std::string> BookID() const { return stringField(0); }
  // The literal repeats the method's name so that an error says which call failed, for example
  // "OldBookID is only allowed on UpdateOne operations".
  Result<std::string> OldBookID(const app::Context& ctx) { return oldString(ctx, 0, "OldBookID"); }
  void ResetBookID() { resetField(0); }
  // This slot holds a Time, so it pairs with timeField and oldTime; the string versions would
  // throw.
  void SetCreatedAt(Time v) { setField(1, std::move(v)); }
  std::optional<Time> CreatedAt() const { return timeField(1); }
  Result<Time> OldCreatedAt(const app::Context& ctx) { return oldTime(ctx, 1, "OldCreatedAt"); }
  void ResetCreatedAt() { resetField(1); }
  void SetBookName(std::string v) { setField(2, std::move(v)); }
  std::optional<std::string> BookName() const { return stringField(2); }
  Result<std::string> OldBookName(const app::Context& ctx) {
    return oldString(ctx, 2, "OldBookName");
  }
  void ResetBookName() { resetField(2); }

  void AddIllustIDs(const std::vector<int64_t>& ids) { addIDs(0, ids); }
  void ClearIllusts() { clearEdge(0); }
  bool IllustsCleared() const { return edgeCleared(0); }
  void RemoveIllustIDs(const std::vector<int64_t>& ids) { removeIDs(0, ids); }
  std::vector<int64_t> RemovedIllustsIDs() const { return removedIDs(0); }
  std::vector<int64_t> IllustsIDs() const { return addedIDs(0); }
  void ResetIllusts() { resetEdge(0); }
};

// Has two edges, 0 for books and 1 for tags, each with its own slot, so changes to one leave the
// other untouched.
class IllustMutation : public EntityMutation<Illust> {
 public:
  IllustMutation(std::shared_ptr<const Config> config, Operation op);

  void SetIllustID(std::string v) { setField(0, std::move(v)); }
  std::optional<std::string> IllustID() const { return stringField(0); }
  Result<std::string> OldIllustID(const app::Context& ctx) {
    return oldString(ctx, 0, "OldIllustID");
  }
  void ResetIllustID() { resetField(0); }
  void SetCreatedAt(Time v) { setField(1, std::move(v)); }
  std::optional<Time> CreatedAt() const { return timeField(1); }
  Result<Time> OldCreatedAt(const app::Context& ctx) { return oldTime(ctx, 1, "OldCreatedAt"); }
  void ResetCreatedAt() { resetField(1); }
  void SetSha1Hash(std::string v) { setField(2, std::move(v)); }
  std::optional<std::string> Sha1Hash() const { return stringField(2); }
  Result<std::string> OldSha1Hash(const app::Context& ctx) {
    return oldString(ctx, 2, "OldSha1Hash");
  }
  void ResetSha1Hash() { resetField(2); }
  void SetOriginalURL(std::string v) { setField(3, std::move(v)); }
  std::optional<std::string> OriginalURL() const { return stringField(3); }
  Result<std::string> OldOriginalURL(const app::Context& ctx) {
    return oldString(ctx, 3, "OldOriginalURL");
  }
  void ResetOriginalURL() { resetField(3); }

  void AddBookIDs(const std::vector<int64_t>& ids) { addIDs(0, ids); }
  void ClearBooks() { clearEdge(0); }
  bool BooksCleared() const { return edgeCleared(0); }
  void RemoveBookIDs(const std::vector<int64_t>& ids) { removeIDs(0, ids); }
  std::vector<int64_t> RemovedBooksIDs() const { return removedIDs(0); }
  std::vector<int64_t> BooksIDs() const { return addedIDs(0); }
  void ResetBooks() { resetEdge(0); }
  void AddTagIDs(const std::vector<int64_t>& ids) { addIDs(1, ids); }
  void ClearTags() { clearEdge(1); }
  bool TagsCleared() const { return edgeCleared(1); }
  void RemoveTagIDs(const std::vector<int64_t>& ids) { removeIDs(1, ids); }
  std::vector<int64_t> RemovedTagsIDs() const { return removedIDs(1); }
  std::vector<int64_t> TagsIDs() const { return addedIDs(1); }
  void ResetTags() { resetEdge(1); }
};

// Edges 0, 2 and 3 take lists of ids, whereas edge 1, the parent, takes a single id. Parent and
// children are separate slots: setting one stages nothing in the other.
class TagMutation : public EntityMutation<Tag> {
 public:
  TagMutation(std::shared_ptr<const Config> config, Operation op);

  void SetTagID(std::string v) { setField(0, std::move(v)); }
  std::optional<std::string> TagID() const { return stringField(0); }
  Result<std::string> OldTagID(const app::Context& ctx) { return oldString(ctx, 0, "OldTagID"); }
  void ResetTagID() { resetField(0); }
  void SetCreatedAt(Time v) { setField(1, std::move(v)); }
  std::optional<Time> CreatedAt() const { return timeField(1); }
  Result<Time> OldCreatedAt(const app::Context& ctx) { return oldTime(ctx, 1, "OldCreatedAt"); }
  void ResetCreatedAt() { resetField(1); }
  void SetTagType(std::string v) { setField(2, std::move(v)); }
  std::optional<std::string> TagType() const { return stringField(2); }
  Result<std::string> OldTagType(const app::Context& ctx) {
    return oldString(ctx, 2, "OldTagType");
  }
  void ResetTagType() { resetField(2); }
  void SetOfficialName(std::string v) { setField(3, std::move(v)); }
  std::optional<std::string> OfficialName() const { return stringField(3); }
  Result<std::string> OldOfficialName(const app::Context& ctx) {
    return oldString(ctx, 3, "OldOfficialName");
  }
  void ResetOfficialName() { resetField(3); }

  void AddIllustIDs(const std::vector<int64_t>& ids) { addIDs(0, ids); }
  void ClearIllusts() { clearEdge(0); }
  bool IllustsCleared() const { return edgeCleared(0); }
  void RemoveIllustIDs(const std::vector<int64_t>& ids) { removeIDs(0, ids); }
  std::vector<int64_t> RemovedIllustsIDs() const { return removedIDs(0); }
  std::vector<int64_t> IllustsIDs() const { return addedIDs(0); }
  void ResetIllusts() { resetEdge(0); }
  // ResetParent withdraws the choice staged here, while ClearParent records that the link is to be
  // cleared.
  void SetParentID(int64_t id) { setUniqueID(1, id); }
  void ClearParent() { clearEdge(1); }
  bool ParentCleared() const { return edgeCleared(1); }
  std::optional<int64_t> ParentID() const { return uniqueID(1); }
  std::vector<int64_t> ParentIDs() const { return addedIDs(1); }
  void ResetParent() { resetEdge(1); }
  void AddChildIDs(const std::vector<int64_t>& ids) { addIDs(2, ids); }
  void ClearChildren() { clearEdge(2); }
  bool ChildrenCleared() const { return edgeCleared(2); }
  void RemoveChildIDs(const std::vector<int64_t>& ids) { removeIDs(2, ids); }
  std::vector<int64_t> RemovedChildrenIDs() const { return removedIDs(2); }
  std::vector<int64_t> ChildrenIDs() const { return addedIDs(2); }
  void ResetChildren() { resetEdge(2); }
  void AddAliasIDs(const std::vector<int64_t>& ids) { addIDs(3, ids); }
  void ClearAliases() { clearEdge(3); }
  bool AliasesCleared() const { return edgeCleared(3); }
  void RemoveAliasIDs(const std::vector<int64_t>& ids) { removeIDs(3, ids); }
  std::vector<int64_t> RemovedAliasesIDs() const { return removedIDs(3); }
  std::vector<int64_t> AliasesIDs() const { return addedIDs(3); }
  void ResetAliases() { resetEdge(3); }
};

// Offers typed access to one text field only; anything else the entity declares is reached by name
// through the base.
class TagAliasMutation : public EntityMutation<TagAlias> {
 public:
  TagAliasMutation(std::shared_ptr<const Config> config, Operation op);

  void SetAlias(std::string v) { setField(0, std::move(v)); }
  std::optional<std::string> Alias() const { return stringField(0); }
  Result<std::string> OldAlias(const app::Context& ctx) { return oldString(ctx, 0, "OldAlias"); }
  void ResetAlias() { resetField(0); }
};

}  // namespace vistrelle::store
