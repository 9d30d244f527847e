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
    return with(schema::EdgeSlot(schema::kIllust, "Books"), BookQuery(config()),
                std::forward<F>(fns)...);
  }
  template <class... F>
  IllustQuery& WithTags(F&&... fns);
  BookQuery QueryBooks() const;
  TagQuery QueryTags() const;
};

// Offers no edge methods of its own; aliases are reached from the tag side, through WithAliases or
// QueryAliases.
class TagAliasQuery : public QueryBuilder<TagAlias, TagAliasQuery> {
 public:
  explicit TagAliasQuery(std::shared_ptr<const Config> config);
};

class TagQuery : public QueryBuilder<Tag, TagQuery> {
 public:
  explicit TagQuery(std::shared_ptr<const Config> config);
  template <class... F>
  TagQuery& WithIllusts(F&&... fns) {
    return with(schema::EdgeSlot(schema::kTag, "Illusts"), IllustQuery(config()),
                std::forward<F>(fns)...);
  }
  template <class... F>
  TagQuery& WithParent(F&&... fns) {
    return with(schema::EdgeSlot(schema::kTag, "Parent"), TagQuery(config()),
                std::forward<F>(fns)...);
  }
  template <class... F>
  TagQuery& WithChildren(F&&... fns) {
    return with(schema::EdgeSlot(schema::kTag, "Children"), TagQuery(config()),
                std::forward<F>(fns)...);
  }
  template <class... F>
  TagQuery& WithAliases(F&&... fns) {
    return with(schema::EdgeSlot(schema::kTag, "Aliases"), TagAliasQuery(config()),
                std::forward<F>(fns)...);
  }
  IllustQuery QueryIllusts() const;
  TagQuery QueryParent() const;
  TagQuery QueryChildren() const;
  TagAliasQuery QueryAliases() const;
};

template <class... F>
BookQuery& BookQuery::WithIllusts(F&&... fns) {
  return with(schema::EdgeSlot(schema::kBook, "Illusts"), IllustQuery(config()),
              std::forward<F>(fns)...);
}

template <class... F>
IllustQuery& IllustQuery::WithTags(F&&... fns) {
  return with(schema::EdgeSlot(schema::kIllust, "Tags"), TagQuery(config()),
              std::forward<F>(fns)...);
}

using BookSelect = Selection<BookQuery>;
using IllustSelect = Selection<IllustQuery>;
using TagSelect = Selection<TagQuery>;
using TagAliasSelect = Selection<TagAliasQuery>;
using BookGroupBy = Grouping<BookQuery>;
using IllustGroupBy = Grouping<IllustQuery>;
using TagGroupBy = Grouping<TagQuery>;
using TagAliasGroupBy = Grouping<TagAliasQuery>;

// ---- setters -----------------------------------------------------------------------------------

// The setters of the create and update builders, each forwarding to the mutation `m()` and
// returning `self()`, of the class's type `Self`. Field value types and edge neighbour types come
// from the declaration and the records.

// SetName.
#define VISTRELLE_STORE_SET_FIELD(E, Name)                  \
  Self& Set##Name(VISTRELLE_STORE_FIELD_VALUE(E, Name) v) { \
    return m().Set##Name(std::move(v)), self();             \
  }
// SetName and SetNillableName, which sets the field only when given a value.
#define VISTRELLE_STORE_SET_FIELD_NILLABLE(E, Name)                                       \
  VISTRELLE_STORE_SET_FIELD(E, Name)                                                      \
  Self& SetNillable##Name(const std::optional<VISTRELLE_STORE_FIELD_VALUE(E, Name)>& v) { \
    return v ? Set##Name(*v) : self();                                                    \
  }
// The update setters of field `Name`, which the declaration must allow to change.
#define VISTRELLE_STORE_UPDATE_FIELD(E, Name)                             \
  static_assert(!schema::FieldOf(schema::k##E, #Name).immutable,          \
                #Name " cannot change after creation: it has no setter"); \
  VISTRELLE_STORE_SET_FIELD_NILLABLE(E, Name)
// AddOneIDs and AddMany, for an edge holding any number of neighbours.
#define VISTRELLE_STORE_ADD_EDGE(E, One, Many)           \
  Self& Add##One##IDs(const std::vector<int64_t>& ids) { \
    return m().Add##One##IDs(ids), self();               \
  }                                                      \
  Self& Add##Many(const decltype(E##Edges::Many)& rs) {  \
    return Add##One##IDs(detail::IDsOf(rs));             \
  }
// AddOneIDs, AddMany, ClearMany, RemoveOneIDs and RemoveMany.
#define VISTRELLE_STORE_UPDATE_EDGE(E, One, Many)           \
  VISTRELLE_STORE_ADD_EDGE(E, One, Many)                    \
  Self& Clear##Many() {                                     \
    return m().Clear##Many(), self();                       \
  }                                                         \
  Self& Remove##One##IDs(const std::vector<int64_t>& ids) { \
    return m().Remove##One##IDs(ids), self();               \
  }                                                         \
  Self& Remove##Many(const decltype(E##Edges::Many)& rs) {  \
    return Remove##One##IDs(detail::IDsOf(rs));             \
  }
// SetNameID, SetNillableNameID and SetName, for an edge holding at most one neighbour.
#define VISTRELLE_STORE_SET_UNIQUE_EDGE(E, Name)                     \
  Self& Set##Name##ID(int64_t id) {                                  \
    return m().Set##Name##ID(id), self();                            \
  }                                                                  \
  Self& SetNillable##Name##ID(const std::optional<int64_t>& id) {    \
    return id ? Set##Name##ID(*id) : self();                         \
  }                                                                  \
  Self& Set##Name(const decltype(E##Edges::Name)::element_type& r) { \
    return Set##Name##ID(r.ID);                                      \
  }
// The same and ClearName.
#define VISTRELLE_STORE_UPDATE_UNIQUE_EDGE(E, Name) \
  VISTRELLE_STORE_SET_UNIQUE_EDGE(E, Name)          \
  Self& Clear##Name() {                             \
    return m().Clear##Name(), self();               \
  }

// ---- create -------------------------------------------------------------------------------------

class BookCreate : public CreateBuilder<Book, BookMutation, BookCreate> {
  using Self = BookCreate;

 public:
  explicit BookCreate(std::shared_ptr<const Config> config);
  VISTRELLE_STORE_SET_FIELD(Book, BookID)
  VISTRELLE_STORE_SET_FIELD_NILLABLE(Book, CreatedAt)
  VISTRELLE_STORE_SET_FIELD(Book, BookName)
  VISTRELLE_STORE_ADD_EDGE(Book, Illust, Illusts)
};

class IllustCreate : public CreateBuilder<Illust, IllustMutation, IllustCreate> {
  using Self = IllustCreate;

 public:
  explicit IllustCreate(std::shared_ptr<const Config> config);
  VISTRELLE_STORE_SET_FIELD(Illust, IllustID)
  VISTRELLE_STORE_SET_FIELD_NILLABLE(Illust, CreatedAt)
  VISTRELLE_STORE_SET_FIELD(Illust, Sha1Hash)
  VISTRELLE_STORE_SET_FIELD(Illust, OriginalURL)
  VISTRELLE_STORE_ADD_EDGE(Illust, Book, Books)
  VISTRELLE_STORE_ADD_EDGE(Illust, Tag, Tags)
};

class TagCreate : public CreateBuilder<Tag, TagMutation, TagCreate> {
  using Self = TagCreate;

 public:
  explicit TagCreate(std::shared_ptr<const Config> config);
  VISTRELLE_STORE_SET_FIELD(Tag, TagID)
  VISTRELLE_STORE_SET_FIELD(Tag, CreatedAt)
  VISTRELLE_STORE_SET_FIELD(Tag, TagType)
  VISTRELLE_STORE_SET_FIELD(Tag, OfficialName)
  VISTRELLE_STORE_ADD_EDGE(Tag, Illust, Illusts)
  VISTRELLE_STORE_SET_UNIQUE_EDGE(Tag, Parent)
  VISTRELLE_STORE_ADD_EDGE(Tag, Child, Children)
  VISTRELLE_STORE_ADD_EDGE(Tag, Alias, Aliases)
};

class TagAliasCreate : public CreateBuilder<TagAlias, TagAliasMutation, TagAliasCreate> {
  using Self = TagAliasCreate;

 public:
  explicit TagAliasCreate(std::shared_ptr<const Config> config);
  VISTRELLE_STORE_SET_FIELD(TagAlias, Alias)
};

using BookCreateBulk = CreateBulkBuilder<Book, BookCreate>;
using IllustCreateBulk = CreateBulkBuilder<Illust, IllustCreate>;
using TagCreateBulk = CreateBulkBuilder<Tag, TagCreate>;
using TagAliasCreateBulk = CreateBulkBuilder<TagAlias, TagAliasCreate>;

// ---- update -------------------------------------------------------------------------------------

// The setters shared by the many-row and the single-record update of each entity; the fields that
// cannot change after creation (CreatedAt) have none.
template <class Self>
class BookUpdateSetters {
 public:
  VISTRELLE_STORE_UPDATE_FIELD(Book, BookID)
  VISTRELLE_STORE_UPDATE_FIELD(Book, BookName)
  VISTRELLE_STORE_UPDATE_EDGE(Book, Illust, Illusts)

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
  VISTRELLE_STORE_UPDATE_FIELD(Illust, IllustID)
  VISTRELLE_STORE_UPDATE_FIELD(Illust, Sha1Hash)
  VISTRELLE_STORE_UPDATE_FIELD(Illust, OriginalURL)
  VISTRELLE_STORE_UPDATE_EDGE(Illust, Book, Books)
  VISTRELLE_STORE_UPDATE_EDGE(Illust, Tag, Tags)

 private:
  // Same downcast as in BookUpdateSetters, with the same condition on Self.
  Self& self() { return static_cast<Self&>(*this); }
  IllustMutation& m() { return *self().Mutation(); }
};

template <class Self>
class TagUpdateSetters {
 public:
  VISTRELLE_STORE_UPDATE_FIELD(Tag, TagID)
  VISTRELLE_STORE_UPDATE_FIELD(Tag, TagType)
  VISTRELLE_STORE_UPDATE_FIELD(Tag, OfficialName)
  VISTRELLE_STORE_UPDATE_EDGE(Tag, Illust, Illusts)
  VISTRELLE_STORE_UPDATE_UNIQUE_EDGE(Tag, Parent)
  VISTRELLE_STORE_UPDATE_EDGE(Tag, Child, Children)
  VISTRELLE_STORE_UPDATE_EDGE(Tag, Alias, Aliases)

 private:
  Self& self() { return static_cast<Self&>(*this); }
  // Fetched anew on each call rather than stored, so this base class holds no state of its own.
  TagMutation& m() { return *self().Mutation(); }
};

template <class Self>
class TagAliasUpdateSetters {
 public:
  VISTRELLE_STORE_UPDATE_FIELD(TagAlias, Alias)

 private:
  Self& self() { return static_cast<Self&>(*this); }
  TagAliasMutation& m() { return *self().Mutation(); }
};

#undef VISTRELLE_STORE_SET_FIELD
#undef VISTRELLE_STORE_SET_FIELD_NILLABLE
#undef VISTRELLE_STORE_UPDATE_FIELD
#undef VISTRELLE_STORE_ADD_EDGE
#undef VISTRELLE_STORE_UPDATE_EDGE
#undef VISTRELLE_STORE_SET_UNIQUE_EDGE
#undef VISTRELLE_STORE_UPDATE_UNIQUE_EDGE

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
