/*
 * Collects the pending changes of one store operation: new field values, and per edge the ids to
 * link, the ids to unlink and a cleared flag. Fields and edges sit in slots that share their
 * positions with the entity's schema lists, so the calls that take a name first turn it into an
 * index and then work on the slot. The base class does this bookkeeping for every entity, while
 * the typed template reads the old row and queries matching ids. Old values can be fetched only
 * until the mutation has run; the first answer is kept.
 */
#include "store/mutation.hpp"

#include <fmt/format.h>

#include "store/engine.hpp"
#include "store/text.hpp"

namespace vistrelle::store {

std::string_view OperationName(Operation op) {
  switch (op) {
    case Operation::Create:
      return "OpCreate";
    case Operation::Update:
      return "OpUpdate";
    case Operation::UpdateOne:
      return "OpUpdateOne";
    case Operation::Delete:
      return "OpDelete";
    case Operation::DeleteOne:
      return "OpDeleteOne";
  }
  // Reached only by a value outside the enumerators, since each case above returns.
  return "Op(unknown)";
}

// Keeps the address of `entity`, which must therefore outlive the mutation. Each field and edge
// gets its slot here; later code indexes the slots without a bounds check.
Mutation::Mutation(const schema::Entity& entity, std::shared_ptr<const Config> config, Operation op)
    : entity_(&entity),
      config_(std::move(config)),
      op_(op),
      fields_(entity.fields.size()),
      edges_(entity.edges.size()) {}

Mutation::~Mutation() = default;

// `op` serves only the error texts. The operation and the id are checked before `oldValues`, so a
// refused call never reaches the database.
Result<Mutation::FieldValue> Mutation::oldField(const app::Context& ctx, size_t i,
                                                std::string_view op) {
  if (op_ != Operation::UpdateOne) {
    return std::unexpected(
        Error::Plain(fmt::format("{} is only allowed on UpdateOne operations", op)));
  }
  if (!id_ || !hasOldSource_) {
    return std::unexpected(
        Error::Plain(fmt::format("{} requires an ID field in the mutation", op)));
  }
  auto old = oldValues(ctx);
  if (!old) {
    return std::unexpected(Error::Wrap(fmt::format("querying old value for {}", op), old.error()));
  }
  // Relies on `oldValues` returning its values in the order of the entity's schema fields.
  return (*old)[i];
}

void Mutation::addIDs(size_t edge, const std::vector<int64_t>& ids) {
  auto& e = edges_[edge];
  // The set comes into being even when `ids` is empty, and AddedEdges then lists the edge.
  if (!e.added) e.added.emplace();
  e.added->insert(ids.begin(), ids.end());
}

void Mutation::removeIDs(size_t edge, const std::vector<int64_t>& ids) {
  auto& e = edges_[edge];
  if (!e.removed) e.removed.emplace();
  for (int64_t id : ids) {
    // Removing an id also cancels its pending addition: with 1 and 2 added, removing 2 leaves 1 to
    // add and 2 to remove.
    if (e.added) e.added->erase(id);
    e.removed->insert(id);
  }
}

std::vector<int64_t> Mutation::addedIDs(size_t edge) const {
  const auto& e = edges_[edge];
  if (!e.added) return {};
  return {e.added->begin(), e.added->end()};
}

std::vector<int64_t> Mutation::removedIDs(size_t edge) const {
  const auto& e = edges_[edge];
  if (!e.removed) return {};
  return {e.removed->begin(), e.removed->end()};
}

std::optional<int64_t> Mutation::uniqueID(size_t edge) const {
  const auto& e = edges_[edge];
  // The set can exist and yet be empty after `removeIDs` took out its last id, so both are tested
  // before the first element is read.
  if (!e.added || e.added->empty()) return std::nullopt;
  return *e.added->begin();
}

void Mutation::WhereP(std::vector<predicate::Apply> ps) {
  for (auto& p : ps) predicates_.push_back(std::move(p));
}

Result<std::vector<int64_t>> Mutation::IDs(const app::Context& ctx) const {
  switch (op_) {
    case Operation::UpdateOne:
    case Operation::DeleteOne:
      // A known id answers without a query, and the predicates are not consulted. Without one, the
      // single-row operations fall through and are resolved by predicates like the bulk ones.
      if (id_) return std::vector<int64_t>{*id_};
      [[fallthrough]];
    case Operation::Update:
    case Operation::Delete:
      // The rows the predicates match, read through a fresh query on the same configuration.
      if (!config_) return std::unexpected(Error::Plain(detail::kNoConfiguration));
      return queryIDs(ctx, predicates_);
    default:
      return std::unexpected(
          Error::Plain(fmt::format("IDs is not allowed on {} operations", OperationName(op_))));
  }
}

std::vector<std::string> Mutation::Fields() const {
  std::vector<std::string> out;
  for (size_t i = 0; i < fields_.size(); ++i) {
    if (fields_[i]) out.emplace_back(entity_->fields[i].column);
  }
  return out;
}

namespace {
// Matches the column name, not the schema field's `name`, which OldField uses just for its error
// label.
std::optional<size_t> fieldIndex(const schema::Entity& e, std::string_view name) {
  for (size_t i = 0; i < e.fields.size(); ++i) {
    if (e.fields[i].column == name) return i;
  }
  return std::nullopt;
}
std::optional<size_t> edgeIndex(const schema::Entity& e, std::string_view name) {
  for (size_t i = 0; i < e.edges.size(); ++i) {
    if (e.edges[i].name == name) return i;
  }
  return std::nullopt;
}
}  // namespace

// An unknown name and a field that was not set both give nullopt. The variant is unwrapped, so the
// caller casts the result to Time or std::string.
std::optional<std::any> Mutation::Field(std::string_view name) const {
  auto i = fieldIndex(*entity_, name);
  if (!i || !fields_[*i]) return std::nullopt;
  return std::visit([](const auto& v) { return std::any(v); }, *fields_[*i]);
}

Result<void> Mutation::SetField(std::string_view name, std::any value) {
  auto i = fieldIndex(*entity_, name);
  if (!i) {
    return std::unexpected(Error::Plain(fmt::format("unknown {} field {}", Type(), name)));
  }
  // The held type must match exactly, as std::any converts nothing: a string literal arrives as
  // const char* and is refused for a text field.
  bool isTime = entity_->fields[*i].type == schema::FieldType::Time;
  if (isTime && value.type() == typeid(Time)) {
    fields_[*i] = std::any_cast<Time>(value);
  } else if (!isTime && value.type() == typeid(std::string)) {
    fields_[*i] = std::any_cast<std::string>(value);
  } else {
    return std::unexpected(Error::Plain(
        fmt::format("unexpected type {} for field {}", detail::TypeName(value.type()), name)));
  }
  return {};
}

Result<std::any> Mutation::OldField(const app::Context& ctx, std::string_view name) {
  auto i = fieldIndex(*entity_, name);
  if (!i) {
    return std::unexpected(Error::Plain(fmt::format("unknown {} field {}", Type(), name)));
  }
  std::string op = fmt::format("Old{}", entity_->fields[*i].name);
  auto v = oldField(ctx, *i, op);
  if (!v) return std::unexpected(v.error());
  return std::visit([](const auto& x) { return std::any(x); }, *v);
}

// Fails for every name: schema fields hold only times or text, so there is nothing to add to.
Result<void> Mutation::AddField(std::string_view name, std::any) {
  return std::unexpected(Error::Plain(fmt::format("unknown {} numeric field {}", Type(), name)));
}

Result<void> Mutation::ClearField(std::string_view name) {
  return std::unexpected(Error::Plain(fmt::format("unknown {} nullable field {}", Type(), name)));
}

Result<void> Mutation::ResetField(std::string_view name) {
  auto i = fieldIndex(*entity_, name);
  if (!i) {
    return std::unexpected(Error::Plain(fmt::format("unknown {} field {}", Type(), name)));
  }
  fields_[*i].reset();
  return {};
}

std::vector<std::string> Mutation::AddedEdges() const {
  std::vector<std::string> out;
  for (size_t i = 0; i < edges_.size(); ++i) {
    if (edges_[i].added) out.emplace_back(entity_->edges[i].name);
  }
  return out;
}

std::vector<int64_t> Mutation::AddedIDs(std::string_view edge) const {
  auto i = edgeIndex(*entity_, edge);
  return i ? addedIDs(*i) : std::vector<int64_t>{};
}

std::vector<std::string> Mutation::RemovedEdges() const {
  std::vector<std::string> out;
  for (size_t i = 0; i < edges_.size(); ++i) {
    if (edges_[i].removed) out.emplace_back(entity_->edges[i].name);
  }
  return out;
}

std::vector<int64_t> Mutation::RemovedIDs(std::string_view edge) const {
  auto i = edgeIndex(*entity_, edge);
  return i ? removedIDs(*i) : std::vector<int64_t>{};
}

std::vector<std::string> Mutation::ClearedEdges() const {
  std::vector<std::string> out;
  for (size_t i = 0; i < edges_.size(); ++i) {
    if (edges_[i].cleared) out.emplace_back(entity_->edges[i].name);
  }
  return out;
}

bool Mutation::EdgeCleared(std::string_view edge) const {
  auto i = edgeIndex(*entity_, edge);
  return i && edges_[*i].cleared;
}

Result<void> Mutation::ClearEdge(std::string_view edge) {
  auto i = edgeIndex(*entity_, edge);
  // Only the many-to-one side can be cleared as a whole. Ids already pending on the edge stay as
  // they are.
  if (!i || entity_->edges[*i].kind != schema::EdgeKind::ManyToOne) {
    return std::unexpected(Error::Plain(fmt::format("unknown {} unique edge {}", Type(), edge)));
  }
  edges_[*i].cleared = true;
  return {};
}

Result<void> Mutation::ResetEdge(std::string_view edge) {
  auto i = edgeIndex(*entity_, edge);
  if (!i) return std::unexpected(Error::Plain(fmt::format("unknown {} edge {}", Type(), edge)));
  // Drops added ids, removed ids and the cleared flag together, for an edge of any kind.
  edges_[*i] = {};
  return {};
}

template <class E>
Result<std::vector<Mutation::FieldValue>> EntityMutation<E>::oldValues(const app::Context& ctx) {
  if (!old_) return std::unexpected(Error::Plain("store: no old values"));
  if (!old_->answer) {
    // Tested only while nothing is cached: once the mutation has run, a read could return the new
    // values, but an answer fetched earlier remains usable.
    if (detail::MutationAccess::Done(*this)) {
      return std::unexpected(Error::Plain("querying old values post mutation is not allowed"));
    }
    old_->answer = old_->source(ctx);
  }
  const auto& answer = *old_->answer;
  // A failed read is cached as well, so later calls return the same error without asking the
  // source again.
  if (!answer) return std::unexpected(answer.error());
  std::vector<FieldValue> out;
  // `kFields` must list its members in the order of the schema's fields, because `oldField` picks
  // a value by that position.
  detail::ForIndex<std::tuple_size_v<decltype(Traits<E>::kFields)>>(
      [&](auto i) { out.emplace_back((**answer).*std::get<i>(Traits<E>::kFields)); });
  return out;
}

template <class E>
Result<std::vector<int64_t>> EntityMutation<E>::queryIDs(
    const app::Context& ctx, std::vector<predicate::Apply> predicates) const {
  auto q = detail::NewQuery<E>(detail::MutationAccess::ConfigOf(*this));
  // `predicates` is this function's own copy, so moving it leaves the mutation's list intact for
  // the operation itself.
  detail::QueryAccess::Predicates(q) = std::move(predicates);
  return q.IDs(ctx);
}

// The template's members are defined in this source file, so other files link against these
// instantiations. A further entity needs its own line here.
template class EntityMutation<Book>;
template class EntityMutation<Illust>;
template class EntityMutation<Tag>;
template class EntityMutation<TagAlias>;

BookMutation::BookMutation(std::shared_ptr<const Config> config, Operation op)
    : EntityMutation(schema::kBook, std::move(config), op) {}
IllustMutation::IllustMutation(std::shared_ptr<const Config> config, Operation op)
    : EntityMutation(schema::kIllust, std::move(config), op) {}
TagMutation::TagMutation(std::shared_ptr<const Config> config, Operation op)
    : EntityMutation(schema::kTag, std::move(config), op) {}
TagAliasMutation::TagAliasMutation(std::shared_ptr<const Config> config, Operation op)
    : EntityMutation(schema::kTagAlias, std::move(config), op) {}

}  // namespace vistrelle::store
