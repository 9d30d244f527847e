#pragma once

// The declaration of the four entities, written once as data: fields, edges, table and columns.
// The engine derives every statement from it (schema creation, insert, select, update, delete,
// edge loading), so nothing here is repeated per entity in code.

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace vistrelle::store::schema {

enum class FieldType { String, Time };

struct Field {
  std::string_view column;    // "official_name"
  std::string_view name;      // record member and setter stem: "OfficialName"
  std::string_view jsonName;  // "officialName"
  FieldType type;
  bool unique;
  bool defaultNow;  // set to the current time on creation when not given
  bool immutable;   // no update setter
};

enum class EdgeKind { ManyToMany, OneToMany, ManyToOne };

struct Edge {
  std::string_view name;    // "aliases"
  std::string_view target;  // entity name of the other end: "TagAlias"
  EdgeKind kind;
  bool inverse;  // the other end owns the storage
  // ManyToMany: the join table and its two columns in table order, the owning end's first.
  // OneToMany: the target's table and the foreign-key column in it.
  // ManyToOne: this entity's table and the foreign-key column in it.
  std::string_view table;
  std::string_view column0;
  std::string_view column1;
  // The owning OneToMany edge's foreign key: what deleting the owner does to the rows.
  std::string_view onDelete = "";
};

struct Entity {
  std::string_view name;   // "Tag"
  std::string_view label;  // "tag": used in not-found and not-singular errors
  std::string_view table;  // "tags"
  std::span<const Field> fields;
  std::span<const Edge> edges;
  std::string_view foreignKey;  // the hidden foreign-key column of this table, or empty
};

// A new field also needs its record member (records.hpp) and its member pointer in Traits
// (engine.hpp, checked against this), then one line for each face that should have it: mutation
// (mutation.hpp), create and update setters (builders.hpp), column and predicates (the entity's
// header). Its table column, index and reads follow from here.
namespace declaration {

using enum FieldType;
using enum EdgeKind;

//                                         column, name, json name, type, unique, default now,
//                                         immutable
inline constexpr std::array<Field, 3> kBookFields = {{
    {"book_id", "BookID", "bookID", String, true, false, false},
    {"created_at", "CreatedAt", "createdAt", Time, false, true, true},
    {"book_name", "BookName", "bookName", String, false, false, false},
}};
inline constexpr std::array<Edge, 1> kBookEdges = {{
    {"illusts", "Illust", ManyToMany, false, "book_illusts", "book_id", "illust_id"},
}};

inline constexpr std::array<Field, 4> kIllustFields = {{
    {"illust_id", "IllustID", "illustID", String, true, false, false},
    {"created_at", "CreatedAt", "createdAt", Time, false, true, true},
    {"sha1_hash", "Sha1Hash", "sha1Hash", String, true, false, false},
    {"original_url", "OriginalURL", "originalURL", String, false, false, false},
}};
inline constexpr std::array<Edge, 2> kIllustEdges = {{
    {"books", "Book", ManyToMany, true, "book_illusts", "book_id", "illust_id"},
    {"tags", "Tag", ManyToMany, false, "illust_tags", "illust_id", "tag_id"},
}};

inline constexpr std::array<Field, 4> kTagFields = {{
    {"tag_id", "TagID", "tagID", String, true, false, false},
    {"created_at", "CreatedAt", "createdAt", Time, false, false, true},
    {"tag_type", "TagType", "tagType", String, false, false, false},
    {"official_name", "OfficialName", "officialName", String, true, false, false},
}};
inline constexpr std::array<Edge, 4> kTagEdges = {{
    {"illusts", "Illust", ManyToMany, true, "illust_tags", "illust_id", "tag_id"},
    {"parent", "Tag", ManyToOne, true, "tags", "tag_children", ""},
    {"children", "Tag", OneToMany, false, "tags", "tag_children", "", "SET NULL"},
    {"aliases", "TagAlias", OneToMany, false, "tag_alias", "tag_aliases", "", "CASCADE"},
}};

inline constexpr std::array<Field, 1> kTagAliasFields = {{
    {"alias", "Alias", "alias", String, false, false, false},
}};

}  // namespace declaration

inline constexpr Entity kBook = {
    "Book", "book", "books", declaration::kBookFields, declaration::kBookEdges, ""};
inline constexpr Entity kIllust = {
    "Illust", "illust", "illusts", declaration::kIllustFields, declaration::kIllustEdges, ""};
inline constexpr Entity kTag = {
    "Tag", "tag", "tags", declaration::kTagFields, declaration::kTagEdges, "tag_children"};
inline constexpr Entity kTagAlias = {
    "TagAlias", "tag_alias", "tag_alias", declaration::kTagAliasFields, {}, "tag_aliases"};

// The slot of the field of `entity` whose name (setter stem) is `name`, found while compiling: a
// name the declaration lacks does not compile.
consteval size_t FieldSlot(const Entity& entity, std::string_view name) {
  for (size_t i = 0; i < entity.fields.size(); ++i) {
    if (entity.fields[i].name == name) return i;
  }
  throw "the entity declares no field of this name";
}
consteval const Field& FieldOf(const Entity& entity, std::string_view name) {
  return entity.fields[FieldSlot(entity, name)];
}

// The slot of the edge of `entity` that the typed faces call `stem` ("Aliases" for "aliases"),
// found while compiling.
consteval size_t EdgeSlot(const Entity& entity, std::string_view stem) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (size_t i = 0; i < entity.edges.size(); ++i) {
    std::string_view name = entity.edges[i].name;
    if (!name.empty() && !stem.empty() && name[0] == lower(stem[0]) &&
        name.substr(1) == stem.substr(1)) {
      return i;
    }
  }
  throw "the entity declares no edge of this name";
}
consteval const Edge& EdgeOf(const Entity& entity, std::string_view stem) {
  return entity.edges[EdgeSlot(entity, stem)];
}

// The four entities in declaration order.
std::span<const Entity* const> Entities();
const Entity* FindByName(std::string_view name);
const Entity* FindByTable(std::string_view table);
// The edge of `entity` named `name` (and of that `kind`, when given), or null.
const Edge* FindEdge(const Entity& entity, std::string_view name,
                     std::optional<EdgeKind> kind = std::nullopt);

// "id", the fields' columns, and the hidden foreign key.
bool ValidColumn(const Entity& entity, std::string_view column);

}  // namespace vistrelle::store::schema
