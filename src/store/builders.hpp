/*
 * Lets callers build queries, inserts, updates and deletes as typed chains of calls. A concrete
 * builder passes its own type to its generic base, so that shared code can hand back the concrete
 * type and the chain keeps its entity-specific methods. Setters record values and edge IDs in the
 * builder's mutation. With methods attach a sub-query for a linked entity to the current query,
 * while Query methods return a separate query for it. The order of the query classes matters,
 * because a body that constructs another query needs that class to be complete.
 */
#pragma once

// The typed builders of the four entities: thin faces over the generic engine. Every setter,
// edge loader and traversal is one line forwarding to it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "store/book.hpp"
#include "store/illust.hpp"
#include "store/mutation.hpp"
#include "store/query.hpp"
#include "store/records.hpp"
#include "store/tag.hpp"
#include "store/tagalias.hpp"
#include "store/write.hpp"

namespace vistrelle::store {

namespace detail {
// Reduces records to their keys for the edge methods that accept whole records. Order and
// duplicates are kept: records with IDs 3, 7, 3 give {3, 7, 3}, and an empty list gives an empty
// one. The pointers are dereferenced without a test, so the list must not hold a null.
template <class R>
std::vector<int64_t> IDsOf(const std::vector<std::shared_ptr<R>>& records) {
  std::vector<int64_t> ids;
  // One ID is added for each record, so this single allocation is enough.
  ids.reserve(records.size());
  for (const auto& r : records) ids.push_back(r->ID);
  return ids;
}
}  // namespace detail

// ---- queries ------------------------------------------------------------------------------------

class BookQuery : public QueryBuilder<Book, BookQuery> {
 public:
  explicit BookQuery(std::shared_ptr<const Config> config);
  template <class... F>
  BookQuery& WithIllusts(F&&... fns);
  // IllustQuery is still incomplete here. That is enough to declare a function returning it, but
  // the definition has to come where the full class is known.
  IllustQuery QueryIllusts() const;
};

class IllustQuery : public QueryBuilder<Illust, IllustQuery> {
 public:
  explicit IllustQuery(std::shared_ptr<const Config> config);
  template <class... F>
  IllustQuery& WithBooks(F&&... fns) {
    // The number selects the edge by its position among this entity's edges: 0 is books and 1 is
    // tags. The sub-query is built from this query's own config, and the caller's functions are
    // forwarded along with it; passing none is allowed.
    return with(0, BookQuery(config()), std::forward<F>(fns)...);
  }
  template <class... F>
  IllustQuery& WithTags(F&&... fns);
  // Being const, this leaves the current query as it is and returns a new one by value, unlike the
  // With methods, which return a reference to continue the same chain.
  BookQuery QueryBooks() const;
  TagQuery QueryTags() const;
};

// Offers no edge methods of its own; aliases are reached from the tag side, through WithAliases or
// QueryAliases.
class TagAliasQuery : public QueryBuilder<TagAlias, TagAliasQuery> {
 public:
  explicit TagAliasQuery(std::shared_ptr<const Config> config);
};

// Edge positions for tags are 0 illusts, 1 parent, 2 children and 3 aliases.
class TagQuery : public QueryBuilder<Tag, TagQuery> {
 public:
  explicit TagQuery(std::shared_ptr<const Config> config);
  template <class... F>
  TagQuery& WithIllusts(F&&... fns) {
    return with(0, IllustQuery(config()), std::forward<F>(fns)...);
  }
  template <class... F>
  TagQuery& WithParent(F&&... fns) {
    // Parent and children both lead to TagQuery, so only the numbers 1 and 2 tell them apart.
    // Swapping them would still compile and load the wrong relatives.
    return with(1, TagQuery(config()), std::forward<F>(fns)...);
  }
  template <class... F>
  TagQuery& WithChildren(F&&... fns) {
    return with(2, TagQuery(config()), std::forward<F>(fns)...);
  }
  template <class... F>
  TagQuery& WithAliases(F&&... fns) {
    return with(3, TagAliasQuery(config()), std::forward<F>(fns)...);
  }
  IllustQuery QueryIllusts() const;
  TagQuery QueryParent() const;
  TagQuery QueryChildren() const;
  TagAliasQuery QueryAliases() const;
};

// Defined outside the class because the body constructs an IllustQuery, which is not complete
// until after BookQuery. Moving it into the class would not compile.
template <class... F>
BookQuery& BookQuery::WithIllusts(F&&... fns) {
  return with(0, IllustQuery(config()), std::forward<F>(fns)...);
}

// Placed after TagQuery for the same reason: WithTags constructs one, and IllustQuery is declared
// before it.
template <class... F>
IllustQuery& IllustQuery::WithTags(F&&... fns) {
  return with(1, TagQuery(config()), std::forward<F>(fns)...);
}

using BookSelect = Selection<BookQuery>;
using IllustSelect = Selection<IllustQuery>;
using TagSelect = Selection<TagQuery>;
using TagAliasSelect = Selection<TagAliasQuery>;
using BookGroupBy = Grouping<BookQuery>;
using IllustGroupBy = Grouping<IllustQuery>;
using TagGroupBy = Grouping<TagQuery>;
using TagAliasGroupBy = Grouping<TagAliasQuery>;

// ---- create -------------------------------------------------------------------------------------

class BookCreate : public CreateBuilder<Book, BookMutation, BookCreate> {
 public:
  explicit BookCreate(std::shared_ptr<const Config> config);
  // The comma operator runs the mutation's setter first, drops whatever it returns and then yields
  // the builder, so calls can be chained. The setters below follow the same pattern.
  BookCreate& SetBookID(std::string v) { return m().SetBookID(std::move(v)), *this; }
  BookCreate& SetCreatedAt(Time v) { return m().SetCreatedAt(std::move(v)), *this; }
  // An empty optional records nothing, which is not the same as setting a zero time: the mutation
  // does not learn of the field at all.
  BookCreate& SetNillableCreatedAt(const std::optional<Time>& v) {
    return v ? SetCreatedAt(*v) : *this;
  }
  BookCreate& SetBookName(std::string v) { return m().SetBookName(std::move(v)), *this; }
  BookCreate& AddIllustIDs(const std::vector<int64_t>& ids) { return m().AddIllustIDs(ids), *this; }
  // Only the IDs of the records are used, so they must already be filled in. Other changes made to
  // those objects are not carried over by this call.
  BookCreate& AddIllusts(const std::vector<std::shared_ptr<Illust>>& rs) {
    return AddIllustIDs(detail::IDsOf(rs));
  }
};

class IllustCreate : public CreateBuilder<Illust, IllustMutation, IllustCreate> {
 public:
  explicit IllustCreate(std::shared_ptr<const Config> config);
  IllustCreate& SetIllustID(std::string v) { return m().SetIllustID(std::move(v)), *this; }
  IllustCreate& SetCreatedAt(Time v) { return m().SetCreatedAt(std::move(v)), *this; }
  IllustCreate& SetNillableCreatedAt(const std::optional<Time>& v) {
    return v ? SetCreatedAt(*v) : *this;
  }
  IllustCreate& SetSha1Hash(std::string v) { return m().SetSha1Hash(std::move(v)), *this; }
  IllustCreate& SetOriginalURL(std::string v) { return m().SetOriginalURL(std::move(v)), *this; }
  IllustCreate& AddBookIDs(const std::vector<int64_t>& ids) { return m().AddBookIDs(ids), *this; }
  // Books and tags are separate edges with their own ID lists; both record forms go through IDsOf
  // and then the matching ID method.
  IllustCreate& AddBooks(const std::vector<std::shared_ptr<Book>>& rs) {
    return AddBookIDs(detail::IDsOf(rs));
  }
  IllustCreate& AddTagIDs(const std::vector<int64_t>& ids) { return m().AddTagIDs(ids), *this; }
  IllustCreate& AddTags(const std::vector<std::shared_ptr<Tag>>& rs) {
    return AddTagIDs(detail::IDsOf(rs));
  }
};

class TagCreate : public CreateBuilder<Tag, TagMutation, TagCreate> {
 public:
  explicit TagCreate(std::shared_ptr<const Config> config);
  TagCreate& SetTagID(std::string v) { return m().SetTagID(std::move(v)), *this; }
  // Takes a plain Time only; unlike the book and illust builders, this one has no form that
  // accepts an optional.
  TagCreate& SetCreatedAt(Time v) { return m().SetCreatedAt(std::move(v)), *this; }
  TagCreate& SetTagType(std::string v) { return m().SetTagType(std::move(v)), *this; }
  TagCreate& SetOfficialName(std::string v) { return m().SetOfficialName(std::move(v)), *this; }
  TagCreate& AddIllustIDs(const std::vector<int64_t>& ids) { return m().AddIllustIDs(ids), *this; }
  TagCreate& AddIllusts(const std::vector<std::shared_ptr<Illust>>& rs) {
    return AddIllustIDs(detail::IDsOf(rs));
  }
  // A tag has one parent, so this takes a single ID, where the children, illusts and aliases take
  // lists.
  TagCreate& SetParentID(int64_t id) { return m().SetParentID(id), *this; }
  TagCreate& SetNillableParentID(const std::optional<int64_t>& id) {
    return id ? SetParentID(*id) : *this;
  }
  // Copies the parent's ID and keeps no reference, so the parent object need not outlive the
  // builder.
  TagCreate& SetParent(const Tag& parent) { return SetParentID(parent.ID); }
  TagCreate& AddChildIDs(const std::vector<int64_t>& ids) { return m().AddChildIDs(ids), *this; }
  TagCreate& AddChildren(const std::vector<std::shared_ptr<Tag>>& rs) {
    return AddChildIDs(detail::IDsOf(rs));
  }
  TagCreate& AddAliasIDs(const std::vector<int64_t>& ids) { return m().AddAliasIDs(ids), *this; }
  TagCreate& AddAliases(const std::vector<std::shared_ptr<TagAlias>>& rs) {
    return AddAliasIDs(detail::IDsOf(rs));
  }
};

// Sets only the alias text. The link to a tag is made from the other side, with AddAliasIDs or
// AddAliases on a tag builder.
class TagAliasCreate : public CreateBuilder<TagAlias, TagAliasMutation, TagAliasCreate> {
 public:
  explicit TagAliasCreate(std::shared_ptr<const Config> config);
  TagAliasCreate& SetAlias(std::string v) { return m().SetAlias(std::move(v)), *this; }
};

using BookCreateBulk = CreateBulkBuilder<Book, BookCreate>;
using IllustCreateBulk = CreateBulkBuilder<Illust, IllustCreate>;
using TagCreateBulk = CreateBulkBuilder<Tag, TagCreate>;
using TagAliasCreateBulk = CreateBulkBuilder<TagAlias, TagAliasCreate>;

// ---- update -------------------------------------------------------------------------------------

// The setters shared by the many-row and the single-record update of each entity.
template <class Self>
class BookUpdateSetters {
 public:
  // Creation time has no setter in these update classes, so it can be given only through the
  // create builders.
  Self& SetBookID(std::string v) { return m().SetBookID(std::move(v)), self(); }
  // An empty optional means no change to the field, not clearing it. With "A" the name is copied
  // out of the optional and set; with an empty one the call just returns the builder.
  Self& SetNillableBookID(const std::optional<std::string>& v) {
    return v ? SetBookID(*v) : self();
  }
  Self& SetBookName(std::string v) { return m().SetBookName(std::move(v)), self(); }
  Self& SetNillableBookName(const std::optional<std::string>& v) {
    return v ? SetBookName(*v) : self();
  }
  Self& AddIllustIDs(const std::vector<int64_t>& ids) { return m().AddIllustIDs(ids), self(); }
  Self& AddIllusts(const std::vector<std::shared_ptr<Illust>>& rs) {
    return AddIllustIDs(detail::IDsOf(rs));
  }
  // Takes no IDs because it addresses the whole edge; RemoveIllustIDs names the particular links
  // to drop.
  Self& ClearIllusts() { return m().ClearIllusts(), self(); }
  Self& RemoveIllustIDs(const std::vector<int64_t>& ids) {
    return m().RemoveIllustIDs(ids), self();
  }
  Self& RemoveIllusts(const std::vector<std::shared_ptr<Illust>>& rs) {
    return RemoveIllustIDs(detail::IDsOf(rs));
  }

 private:
  // The downcast is valid only if Self is the very class that inherits from this one. Naming a
  // different builder as Self could compile and then give undefined behaviour.
  Self& self() { return static_cast<Self&>(*this); }
  // The mutation belongs to the update builder, a separate base of the final class, so it can be
  // reached only by way of self(). The pointer is dereferenced without a test.
  BookMutation& m() { return *self().Mutation(); }
};

template <class Self>
class IllustUpdateSetters {
 public:
  Self& SetIllustID(std::string v) { return m().SetIllustID(std::move(v)), self(); }
  Self& SetNillableIllustID(const std::optional<std::string>& v) {
    return v ? SetIllustID(*v) : self();
  }
  Self& SetSha1Hash(std::string v) { return m().SetSha1Hash(std::move(v)), self(); }
  Self& SetNillableSha1Hash(const std::optional<std::string>& v) {
    return v ? SetSha1Hash(*v) : self();
  }
  Self& SetOriginalURL(std::string v) { return m().SetOriginalURL(std::move(v)), self(); }
  Self& SetNillableOriginalURL(const std::optional<std::string>& v) {
    return v ? SetOriginalURL(*v) : self();
  }
  // Both edges of an illust can hold many links, so each has add, clear and remove methods.
  Self& AddBookIDs(const std::vector<int64_t>& ids) { return m().AddBookIDs(ids), self(); }
  Self& AddBooks(const std::vector<std::shared_ptr<Book>>& rs) {
    return AddBookIDs(detail::IDsOf(rs));
  }
  Self& ClearBooks() { return m().ClearBooks(), self(); }
  Self& RemoveBookIDs(const std::vector<int64_t>& ids) { return m().RemoveBookIDs(ids), self(); }
  Self& RemoveBooks(const std::vector<std::shared_ptr<Book>>& rs) {
    return RemoveBookIDs(detail::IDsOf(rs));
  }
  Self& AddTagIDs(const std::vector<int64_t>& ids) { return m().AddTagIDs(ids), self(); }
  Self& AddTags(const std::vector<std::shared_ptr<Tag>>& rs) {
    return AddTagIDs(detail::IDsOf(rs));
  }
  Self& ClearTags() { return m().ClearTags(), self(); }
  Self& RemoveTagIDs(const std::vector<int64_t>& ids) { return m().RemoveTagIDs(ids), self(); }
  Self& RemoveTags(const std::vector<std::shared_ptr<Tag>>& rs) {
    return RemoveTagIDs(detail::IDsOf(rs));
  }

 private:
  // Same downcast as in BookUpdateSetters, with the same condition on Self.
  Self& self() { return static_cast<Self&>(*this); }
  IllustMutation& m() { return *self().Mutation(); }
};

template <class Self>
class TagUpdateSetters {
 public:
  Self& SetTagID(std::string v) { return m().SetTagID(std::move(v)), self(); }
  Self& SetNillableTagID(const std::optional<std::string>& v) { return v ? SetTagID(*v) : self(); }
  Self& SetTagType(std::string v) { return m().SetTagType(std::move(v)), self(); }
  Self& SetNillableTagType(const std::optional<std::string>& v) {
    return v ? SetTagType(*v) : self();
  }
  Self& SetOfficialName(std::string v) { return m().SetOfficialName(std::move(v)), self(); }
  Self& SetNillableOfficialName(const std::optional<std::string>& v) {
    return v ? SetOfficialName(*v) : self();
  }
  Self& AddIllustIDs(const std::vector<int64_t>& ids) { return m().AddIllustIDs(ids), self(); }
  Self& AddIllusts(const std::vector<std::shared_ptr<Illust>>& rs) {
    return AddIllustIDs(detail::IDsOf(rs));
  }
  Self& ClearIllusts() { return m().ClearIllusts(), self(); }
  Self& RemoveIllustIDs(const std::vector<int64_t>& ids) {
    return m().RemoveIllustIDs(ids), self();
  }
  Self& RemoveIllusts(const std::vector<std::shared_ptr<Illust>>& rs) {
    return RemoveIllustIDs(detail::IDsOf(rs));
  }
  // The parent is a single link, so there is a set and a clear but no remove by ID.
  Self& SetParentID(int64_t id) { return m().SetParentID(id), self(); }
  // An empty optional keeps the current parent. To detach a tag from its parent, call ClearParent
  // instead; passing an empty value here does not do it.
  Self& SetNillableParentID(const std::optional<int64_t>& id) {
    return id ? SetParentID(*id) : self();
  }
  Self& SetParent(const Tag& parent) { return SetParentID(parent.ID); }
  Self& ClearParent() { return m().ClearParent(), self(); }
  Self& AddChildIDs(const std::vector<int64_t>& ids) { return m().AddChildIDs(ids), self(); }
  Self& AddChildren(const std::vector<std::shared_ptr<Tag>>& rs) {
    return AddChildIDs(detail::IDsOf(rs));
  }
  Self& ClearChildren() { return m().ClearChildren(), self(); }
  // These IDs are those of child tags, not of the tag being updated.
  Self& RemoveChildIDs(const std::vector<int64_t>& ids) { return m().RemoveChildIDs(ids), self(); }
  Self& RemoveChildren(const std::vector<std::shared_ptr<Tag>>& rs) {
    return RemoveChildIDs(detail::IDsOf(rs));
  }
  Self& AddAliasIDs(const std::vector<int64_t>& ids) { return m().AddAliasIDs(ids), self(); }
  Self& AddAliases(const std::vector<std::shared_ptr<TagAlias>>& rs) {
    return AddAliasIDs(detail::IDsOf(rs));
  }
  Self& ClearAliases() { return m().ClearAliases(), self(); }
  Self& RemoveAliasIDs(const std::vector<int64_t>& ids) { return m().RemoveAliasIDs(ids), self(); }
  Self& RemoveAliases(const std::vector<std::shared_ptr<TagAlias>>& rs) {
    return RemoveAliasIDs(detail::IDsOf(rs));
  }

 private:
  Self& self() { return static_cast<Self&>(*this); }
  // Fetched anew on each call rather than stored, so this base class holds no state of its own.
  TagMutation& m() { return *self().Mutation(); }
};

template <class Self>
class TagAliasUpdateSetters {
 public:
  // The only field an alias update can change here; moving an alias between tags goes through the
  // tag's alias edge.
  Self& SetAlias(std::string v) { return m().SetAlias(std::move(v)), self(); }
  Self& SetNillableAlias(const std::optional<std::string>& v) { return v ? SetAlias(*v) : self(); }

 private:
  Self& self() { return static_cast<Self&>(*this); }
  TagAliasMutation& m() { return *self().Mutation(); }
};

// Declares the two update classes of entity E by pasting its name: Book gives BookUpdate and
// BookUpdateOne. Both inherit the generic engine and the shared setters, with themselves as Self.
// The using line makes Mutation public in the final class, which m() in the setters needs, since
// that class is unrelated to the engine. The single-record form also takes the row's ID and a
// pointer to an old record.
#define VISTRELLE_STORE_UPDATE_BUILDERS(E)                                                  \
  class E##Update : public UpdateBuilder<E, E##Mutation, E##Update>,                        \
                    public E##UpdateSetters<E##Update> {                                    \
   public:                                                                                  \
    explicit E##Update(std::shared_ptr<const Config> config);                               \
    using UpdateBuilder::Mutation;                                                          \
  };                                                                                        \
  class E##UpdateOne : public UpdateOneBuilder<E, E##Mutation, E##UpdateOne>,               \
                       public E##UpdateSetters<E##UpdateOne> {                              \
   public:                                                                                  \
    E##UpdateOne(std::shared_ptr<const Config> config, int64_t id, std::shared_ptr<E> old); \
    using UpdateOneBuilder::Mutation;                                                       \
  };

// The matching mutation and setters class must be declared before each use. The constructors are
// only declared by the macro, so another entity added here needs a definition for both of them.
VISTRELLE_STORE_UPDATE_BUILDERS(Book)
VISTRELLE_STORE_UPDATE_BUILDERS(Illust)
VISTRELLE_STORE_UPDATE_BUILDERS(Tag)
VISTRELLE_STORE_UPDATE_BUILDERS(TagAlias)
#undef VISTRELLE_STORE_UPDATE_BUILDERS

// ---- delete -------------------------------------------------------------------------------------

#define VISTRELLE_STORE_DELETE_BUILDERS(E)                                     \
  class E##Delete : public DeleteBuilder<E, E##Mutation, E##Delete> {          \
   public:                                                                     \
    explicit E##Delete(std::shared_ptr<const Config> config);                  \
  };                                                                           \
  class E##DeleteOne : public DeleteOneBuilder<E, E##Mutation, E##DeleteOne> { \
   public:                                                                     \
    E##DeleteOne(std::shared_ptr<const Config> config, int64_t id);            \
  };

VISTRELLE_STORE_DELETE_BUILDERS(Book)
VISTRELLE_STORE_DELETE_BUILDERS(Illust)
VISTRELLE_STORE_DELETE_BUILDERS(Tag)
VISTRELLE_STORE_DELETE_BUILDERS(TagAlias)
#undef VISTRELLE_STORE_DELETE_BUILDERS

}  // namespace vistrelle::store
