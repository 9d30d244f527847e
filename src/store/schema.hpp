#pragma once

// The declaration of the four entities, written once as data: fields, edges, table and columns.
// The engine derives every statement from it (schema creation, insert, select, update, delete,
// edge loading), so nothing here is repeated per entity in code.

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
  // ManyToMany: the join table and its two columns in table order.
  // OneToMany: the target's table and the foreign-key column in it.
  // ManyToOne: this entity's table and the foreign-key column in it.
  std::string_view table;
  std::string_view column0;
  std::string_view column1;
};

struct Entity {
  std::string_view name;   // "Tag"
  std::string_view label;  // "tag": used in not-found and not-singular errors
  std::string_view table;  // "tags"
  std::span<const Field> fields;
  std::span<const Edge> edges;
  std::string_view foreignKey;  // the hidden foreign-key column of this table, or empty
};

extern const Entity kBook;
extern const Entity kIllust;
extern const Entity kTag;
extern const Entity kTagAlias;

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
