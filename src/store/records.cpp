#include "store/records.hpp"

#include <fmt/format.h>

#include "store/engine.hpp"

namespace vistrelle::store {

namespace {

// The neighbours over the edge in `slot` of `entity`, or NotLoadedError(<edge name>).
template <class T, size_t N>
Result<std::vector<std::shared_ptr<T>>> listOrErr(const std::vector<std::shared_ptr<T>>& list,
                                                  const std::array<bool, N>& loaded,
                                                  const schema::Entity& entity, size_t slot) {
  if (!loaded[slot]) return std::unexpected(NotLoadedError(std::string(entity.edges[slot].name)));
  return list;
}

// "Tag(id=1, tag_id=..., created_at=Mon Jan  2 15:04:05 2006, ...)": fields in declaration
// order, strings unquoted.
template <class E>
std::string text(const E& r) {
  const schema::Entity& entity = Traits<E>::Entity();
  std::string out = fmt::format("{}(id={}", entity.name, r.ID);
  // Index i picks both the member in kFields and its schema entry, so the two must keep the same
  // order; otherwise values print under the wrong column.
  detail::ForIndex<std::tuple_size_v<decltype(Traits<E>::kFields)>>([&](auto i) {
    const auto& value = r.*std::get<i>(Traits<E>::kFields);
    out += fmt::format(", {}=", entity.fields[i].column);
    if constexpr (std::is_same_v<std::decay_t<decltype(value)>, Time>) {
      out += FormatANSIC(value);
    } else {
      out += value;
    }
  });
  return out + ")";
}

template <class E>
void writeRecord(json::Writer& w, const E& r) {
  const schema::Entity& entity = Traits<E>::Entity();
  w.BeginObject();
  if (r.ID != 0) {
    w.Key("id");
    w.Int(r.ID);
  }
  detail::ForIndex<std::tuple_size_v<decltype(Traits<E>::kFields)>>([&](auto i) {
    w.Key(entity.fields[i].jsonName);
    json::Write(w, r.*std::get<i>(Traits<E>::kFields));
  });
  // TagAlias has no Edges member, so this branch must be dropped at compile time for it.
  if constexpr (!std::is_same_v<E, TagAlias>) {
    w.Key("edges");
    WriteJSON(w, r.Edges);
  }
  w.EndObject();
}

// An edge written only when it has neighbours.
template <class T>
void writeList(json::Writer& w, std::string_view key, const std::vector<std::shared_ptr<T>>& list) {
  if (list.empty()) return;
  w.Key(key);
  json::Write(w, list);
}

// Only this record moves; neighbours in its Edges keep their own configuration and need their own
// Unwrap. Throws unless the record has a configuration whose driver is in a transaction.
template <class E>
E& unwrap(E& r) {
  auto& config = detail::RecordAccess::ConfigOf(r);
  if (!config || !config->driver || !config->driver->InTx()) {
    throw Exception(Error::Plain(
        fmt::format("store: {} is not a transactional entity", Traits<E>::Entity().name)));
  }
  // The configuration is shared and const, so a copy is changed and swapped in; other records
  // holding the old one are unaffected.
  auto next = std::make_shared<Config>(*config);
  next->driver = config->driver->Base();
  config = std::move(next);
  return r;
}

}  // namespace

Result<std::vector<std::shared_ptr<Illust>>> BookEdges::IllustsOrErr() const {
  return listOrErr(Illusts, loaded_, schema::kBook, schema::EdgeSlot(schema::kBook, "Illusts"));
}
Result<std::vector<std::shared_ptr<Book>>> IllustEdges::BooksOrErr() const {
  return listOrErr(Books, loaded_, schema::kIllust, schema::EdgeSlot(schema::kIllust, "Books"));
}
Result<std::vector<std::shared_ptr<Tag>>> IllustEdges::TagsOrErr() const {
  return listOrErr(Tags, loaded_, schema::kIllust, schema::EdgeSlot(schema::kIllust, "Tags"));
}
Result<std::vector<std::shared_ptr<Illust>>> TagEdges::IllustsOrErr() const {
  return listOrErr(Illusts, loaded_, schema::kTag, schema::EdgeSlot(schema::kTag, "Illusts"));
}
Result<std::shared_ptr<Tag>> TagEdges::ParentOrErr() const {
  if (Parent) return Parent;
  if (loaded_[schema::EdgeSlot(schema::kTag, "Parent")]) {
    return std::unexpected(NotFoundError("tag"));
  }
  return std::unexpected(NotLoadedError("parent"));
}
Result<std::vector<std::shared_ptr<Tag>>> TagEdges::ChildrenOrErr() const {
  return listOrErr(Children, loaded_, schema::kTag, schema::EdgeSlot(schema::kTag, "Children"));
}
Result<std::vector<std::shared_ptr<TagAlias>>> TagEdges::AliasesOrErr() const {
  return listOrErr(Aliases, loaded_, schema::kTag, schema::EdgeSlot(schema::kTag, "Aliases"));
}

Result<sql::Value> RecordBase::Value(std::string_view name) const {
  if (auto it = values_.find(name); it != values_.end()) return it->second;
  return std::unexpected(Error::Plain(fmt::format("{} value was not selected", name)));
}

std::string Book::String() const {
  return text(*this);
}
std::string Illust::String() const {
  return text(*this);
}
std::string Tag::String() const {
  return text(*this);
}
std::string TagAlias::String() const {
  return text(*this);
}

Book& Book::Unwrap() {
  return unwrap(*this);
}
Illust& Illust::Unwrap() {
  return unwrap(*this);
}
Tag& Tag::Unwrap() {
  return unwrap(*this);
}
TagAlias& TagAlias::Unwrap() {
  return unwrap(*this);
}

void WriteJSON(json::Writer& w, const Book& r) {
  writeRecord(w, r);
}
void WriteJSON(json::Writer& w, const Illust& r) {
  writeRecord(w, r);
}
void WriteJSON(json::Writer& w, const Tag& r) {
  writeRecord(w, r);
}
void WriteJSON(json::Writer& w, const TagAlias& r) {
  writeRecord(w, r);
}

void WriteJSON(json::Writer& w, const BookEdges& e) {
  w.BeginObject();
  writeList(w, "illusts", e.Illusts);
  w.EndObject();
}

void WriteJSON(json::Writer& w, const IllustEdges& e) {
  w.BeginObject();
  writeList(w, "books", e.Books);
  writeList(w, "tags", e.Tags);
  w.EndObject();
}

void WriteJSON(json::Writer& w, const TagEdges& e) {
  w.BeginObject();
  // "illusts", "parent" and "aliases" are always written; "children" only when there are some.
  w.Key("illusts");
  if (detail::RecordAccess::Loaded(e)[schema::EdgeSlot(schema::kTag, "Illusts")]) {
    json::Write(w, e.Illusts);
  } else {
    w.Null();
  }
  w.Key("parent");
  json::Write(w, e.Parent);
  writeList(w, "children", e.Children);
  w.Key("aliases");
  if (detail::RecordAccess::Loaded(e)[schema::EdgeSlot(schema::kTag, "Aliases")]) {
    json::Write(w, e.Aliases);
  } else {
    w.Null();
  }
  w.EndObject();
}

}  // namespace vistrelle::store
