/*
 * Holds the entity descriptions as constant tables and the lookups over them. Each entity views
 * its field and edge arrays, which live as long as the program, so the pointers the lookups return
 * stay valid and need no freeing. Lookups are linear scans with exact, case-sensitive matching,
 * and give null or false when nothing matches. The per-entity column checks at the end all pass
 * through the shared one.
 */
#include "store/schema.hpp"

#include <array>

#include "store/book.hpp"
#include "store/illust.hpp"
#include "store/tag.hpp"
#include "store/tagalias.hpp"

namespace vistrelle::store::schema {

namespace {

using enum FieldType;
using enum EdgeKind;

//                                         column, name, json name, type, unique, default now,
//                                         immutable
constexpr std::array<Field, 3> kBookFields = {{
    {"book_id", "BookID", "bookID", String, true, false, false},
    {"created_at", "CreatedAt", "createdAt", Time, false, true, true},
    {"book_name", "BookName", "bookName", String, false, false, false},
}};
constexpr std::array<Edge, 1> kBookEdges = {{
    {"illusts", "Illust", ManyToMany, false, "book_illusts", "book_id", "illust_id"},
}};

constexpr std::array<Field, 4> kIllustFields = {{
    {"illust_id", "IllustID", "illustID", String, true, false, false},
    {"created_at", "CreatedAt", "createdAt", Time, false, true, true},
    {"sha1_hash", "Sha1Hash", "sha1Hash", String, true, false, false},
    {"original_url", "OriginalURL", "originalURL", String, false, false, false},
}};
// Both ends of a join table list its columns in the same order, and the inverse flag tells which
// one is this entity's. For "books" it is true, so an illust's own id is in the second column,
// illust_id; for "tags" it is false, so it is in the first.
constexpr std::array<Edge, 2> kIllustEdges = {{
    {"books", "Book", ManyToMany, true, "book_illusts", "book_id", "illust_id"},
    {"tags", "Tag", ManyToMany, false, "illust_tags", "illust_id", "tag_id"},
}};

constexpr std::array<Field, 4> kTagFields = {{
    {"tag_id", "TagID", "tagID", String, true, false, false},
    {"created_at", "CreatedAt", "createdAt", Time, false, false, true},
    {"tag_type", "TagType", "tagType", String, false, false, false},
    {"official_name", "OfficialName", "officialName", String, true, false, false},
}};
// The positions match the loaded flags in TagEdges: 0 illusts, 1 parent, 2 children, 3 aliases.
// Reordering here means changing the indexes used there. "parent" and "children" are one column,
// tag_children, seen from its two ends: it holds the parent's id in the child's row.
constexpr std::array<Edge, 4> kTagEdges = {{
    {"illusts", "Illust", ManyToMany, true, "illust_tags", "illust_id", "tag_id"},
    {"parent", "Tag", ManyToOne, true, "tags", "tag_children", ""},
    {"children", "Tag", OneToMany, false, "tags", "tag_children", ""},
    {"aliases", "TagAlias", OneToMany, false, "tag_alias", "tag_aliases", ""},
}};

constexpr std::array<Field, 1> kTagAliasFields = {{
    {"alias", "Alias", "alias", String, false, false, false},
}};

}  // namespace

const Entity kBook = {"Book", "book", "books", kBookFields, kBookEdges, ""};
const Entity kIllust = {"Illust", "illust", "illusts", kIllustFields, kIllustEdges, ""};
const Entity kTag = {"Tag", "tag", "tags", kTagFields, kTagEdges, "tag_children"};
const Entity kTagAlias = {"TagAlias", "tag_alias", "tag_alias", kTagAliasFields, {}, "tag_aliases"};

std::span<const Entity* const> Entities() {
  // Static, because the span returned refers to this array after the call ends.
  static constexpr std::array<const Entity*, 4> kAll = {&kBook, &kIllust, &kTag, &kTagAlias};
  return kAll;
}

const Entity* FindByName(std::string_view name) {
  for (const Entity* e : Entities()) {
    if (e->name == name) return e;
  }
  return nullptr;
}

const Entity* FindByTable(std::string_view table) {
  for (const Entity* e : Entities()) {
    if (e->table == table) return e;
  }
  return nullptr;
}

// A name match of another kind counts as no match: "parent" on Tag with OneToMany gives null.
const Edge* FindEdge(const Entity& entity, std::string_view name, std::optional<EdgeKind> kind) {
  for (const Edge& e : entity.edges) {
    if (e.name == name && (!kind || e.kind == *kind)) return &e;
  }
  return nullptr;
}

bool ValidColumn(const Entity& entity, std::string_view column) {
  if (column == "id") return true;
  // The empty check matters: Book has no foreign key, so without it an empty column name would
  // equal the empty key and pass.
  if (!entity.foreignKey.empty() && column == entity.foreignKey) return true;
  for (const Field& f : entity.fields) {
    if (f.column == column) return true;
  }
  return false;
}

}  // namespace vistrelle::store::schema

namespace vistrelle::store {
bool book::ValidColumn(std::string_view column) {
  return schema::ValidColumn(schema::kBook, column);
}
bool illust::ValidColumn(std::string_view column) {
  return schema::ValidColumn(schema::kIllust, column);
}
bool tag::ValidColumn(std::string_view column) {
  return schema::ValidColumn(schema::kTag, column);
}
bool tagalias::ValidColumn(std::string_view column) {
  return schema::ValidColumn(schema::kTagAlias, column);
}
}  // namespace vistrelle::store
