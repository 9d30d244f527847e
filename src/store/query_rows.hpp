#pragma once

// Reading the rows of a record read into records: where each column goes, worked out once per
// statement, and each field read by its declared type.

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "store/engine.hpp"
#include "store/query_statement.hpp"
#include "store/time_column.hpp"

namespace vistrelle::store::detail {

// The type of a column's value as the messages name it ("int64", "string", ...).
std::string_view typeName(ColumnType t);

// Where each column of a record read goes, worked out once per statement from the column names
// instead of comparing names for every row.
struct ColumnSlot {
  enum Kind { ID, ForeignKey, Field, Extra } kind;
  size_t field = 0;  // for Field: the index in the entity's fields
};

template <class E>
std::vector<ColumnSlot> columnSlots(const std::vector<std::string>& names) {
  const schema::Entity& entity = Traits<E>::Entity();
  std::vector<ColumnSlot> slots;
  slots.reserve(names.size());
  for (const std::string& name : names) {
    if (name == "id") {
      slots.push_back({ColumnSlot::ID});
    } else if (!entity.foreignKey.empty() && name == entity.foreignKey) {
      slots.push_back({ColumnSlot::ForeignKey});
    } else {
      auto f = std::find_if(entity.fields.begin(), entity.fields.end(),
                            [&](const schema::Field& field) { return field.column == name; });
      if (f == entity.fields.end()) {
        slots.push_back({ColumnSlot::Extra});
      } else {
        slots.push_back({ColumnSlot::Field, static_cast<size_t>(f - entity.fields.begin())});
      }
    }
  }
  return slots;
}

// The columns a record read selects, where each goes, and their list as the statement names them
// ("`illusts`.`id`, `illusts`.`illust_id`, ...").
struct ColumnPlan {
  std::vector<std::string> names;
  std::vector<ColumnSlot> slots;
  std::string list;
};

template <class E>
ColumnPlan columnPlan(std::vector<std::string> names) {
  // The statement's selector names the entity's table without an alias.
  const sql::Selector table(std::string(Traits<E>::Entity().table));
  ColumnPlan plan{std::move(names), {}, {}};
  plan.slots = columnSlots<E>(plan.names);
  for (const std::string& n : plan.names) {
    if (!plan.list.empty()) plan.list += ", ";
    plan.list += table.C(n);
  }
  return plan;
}

// The plan of a read of every field (most reads), made once per entity with and without the
// foreign key instead of for every statement.
template <class E>
const ColumnPlan& everyFieldPlan(bool foreignKey) {
  static const std::array<ColumnPlan, 2> plans = [] {
    const schema::Entity& entity = Traits<E>::Entity();
    return std::array<ColumnPlan, 2>{columnPlan<E>(recordColumns(entity, {}, false)),
                                     columnPlan<E>(recordColumns(entity, {}, true))};
  }();
  return plans[foreignKey ? 1 : 0];
}

// Reads column `col` into field F of the fresh record `r`; NULL keeps the field's zero value.
template <class E, size_t F>
Result<void> readField(E& r, const Row& row, int col) {
  auto& member = r.*std::get<F>(Traits<E>::kFields);
  if constexpr (std::is_same_v<std::decay_t<decltype(member)>, Time>) {
    auto t = ReadTimeColumn(row, col, Traits<E>::Entity().fields[F].column);
    if (!t) return std::unexpected(t.error());
    member = std::move(*t);
  } else {
    // NULL reads as empty text, the zero value: no need to ask for the type first.
    member.assign(row.Text(col));
  }
  return {};
}

// readField for each field of E, by the field's index.
template <class E>
inline constexpr auto kFieldReaders = []<size_t... F>(std::index_sequence<F...>) {
  using Reader = Result<void> (*)(E&, const Row&, int);
  return std::array<Reader, sizeof...(F)>{&readField<E, F>...};
}
(std::make_index_sequence<std::tuple_size_v<decltype(Traits<E>::kFields)>>{});

// Reads columns [offset, offset + names.size()) of `row` into `r`, each as `slots` says.
template <class E>
Result<void> assign(E& r, const std::vector<std::string>& names,
                    const std::vector<ColumnSlot>& slots, const Row& row, int offset) {
  if (row.Count() - offset < static_cast<int>(names.size())) {
    return std::unexpected(Error::Plain(fmt::format("mismatch number of scan values: {} != {}",
                                                    row.Count() - offset, names.size())));
  }
  for (size_t i = 0; i < slots.size(); ++i) {
    const int col = offset + static_cast<int>(i);
    switch (slots[i].kind) {
      case ColumnSlot::ID: {
        const ColumnType type = row.Type(col);
        if (type != ColumnType::Integer && type != ColumnType::Null) {
          return std::unexpected(
              Error::Plain(fmt::format("unexpected type {} for field id", typeName(type))));
        }
        r.ID = type == ColumnType::Null ? 0 : row.Int(col);
        break;
      }
      case ColumnSlot::ForeignKey: {
        const ColumnType type = row.Type(col);
        if (type == ColumnType::Null) break;
        if (type != ColumnType::Integer) {
          return std::unexpected(Error::Plain(
              fmt::format("unexpected type {} for edge-field {}", typeName(type), names[i])));
        }
        if (auto* fk = RecordAccess::ForeignKey(r)) *fk = row.Int(col);
        break;
      }
      case ColumnSlot::Field:
        if (auto read = kFieldReaders<E>[slots[i].field](r, row, col); !read) return read;
        break;
      case ColumnSlot::Extra:
        RecordAccess::Values(r)[names[i]] = row.Value(col);
        break;
    }
  }
  return {};
}

}  // namespace vistrelle::store::detail
