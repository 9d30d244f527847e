#include "store/schema.hpp"

#include "store/book.hpp"
#include "store/illust.hpp"
#include "store/tag.hpp"
#include "store/tagalias.hpp"

namespace vistrelle::store::schema {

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
