#pragma once

// The records every read returns and every create and single-record update hands back. A record is
// a plain value: the row's key and fields, the edges the query asked to load, and (hidden) the
// configuration it was read with, its foreign key and any extra selected values. Neighbours are
// shared pointers, so records of one result linked to the same neighbour share one object.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"
#include "store/config.hpp"
#include "store/error.hpp"
#include "store/schema.hpp"
#include "store/sql.hpp"
#include "store/time.hpp"

namespace vistrelle::store {

struct Book;
struct Illust;
struct Tag;
struct TagAlias;
class BookQuery;
class IllustQuery;
class TagQuery;
class TagAliasQuery;
class BookUpdateOne;
class IllustUpdateOne;
class TagUpdateOne;
class TagAliasUpdateOne;

namespace detail {
struct RecordAccess;
}

struct BookEdges {
  std::vector<std::shared_ptr<Illust>> Illusts;

  // The loaded neighbours, or NotLoadedError("illusts").
  Result<std::vector<std::shared_ptr<Illust>>> IllustsOrErr() const;

 private:
  friend struct detail::RecordAccess;
  std::array<bool, schema::kBook.edges.size()> loaded_{};
};

struct IllustEdges {
  std::vector<std::shared_ptr<Book>> Books;
  std::vector<std::shared_ptr<Tag>> Tags;

  Result<std::vector<std::shared_ptr<Book>>> BooksOrErr() const;
  Result<std::vector<std::shared_ptr<Tag>>> TagsOrErr() const;

 private:
  friend struct detail::RecordAccess;
  std::array<bool, schema::kIllust.edges.size()> loaded_{};
};

struct TagEdges {
  std::vector<std::shared_ptr<Illust>> Illusts;
  std::shared_ptr<Tag> Parent;
  std::vector<std::shared_ptr<Tag>> Children;
  std::vector<std::shared_ptr<TagAlias>> Aliases;

  Result<std::vector<std::shared_ptr<Illust>>> IllustsOrErr() const;
  // The parent; NotFoundError("tag") when loaded and there is none; NotLoadedError("parent").
  Result<std::shared_ptr<Tag>> ParentOrErr() const;
  Result<std::vector<std::shared_ptr<Tag>>> ChildrenOrErr() const;
  Result<std::vector<std::shared_ptr<TagAlias>>> AliasesOrErr() const;

 private:
  friend struct detail::RecordAccess;
  std::array<bool, schema::kTag.edges.size()> loaded_{};
};

// What every record keeps hidden.
class RecordBase {
 public:
  // The extra value selected under `name` (a custom selection), or "<name> value was not
  // selected".
  Result<sql::Value> Value(std::string_view name) const;

 private:
  friend struct detail::RecordAccess;
  std::shared_ptr<const Config> config_;
  std::map<std::string, sql::Value, std::less<>> values_;
};

struct Book : RecordBase {
  int64_t ID = 0;
  std::string BookID;
  Time CreatedAt;
  std::string BookName;
  BookEdges Edges;

  IllustQuery QueryIllusts() const;
  BookUpdateOne Update() const;
  // Moves a record read in a transaction off it, so it can be used after the transaction ends.
  Book& Unwrap();
  // "Book(id=1, book_id=..., created_at=Mon Jan  2 15:04:05 2006, book_name=...)"
  std::string String() const;
};

struct Illust : RecordBase {
  int64_t ID = 0;
  std::string IllustID;
  Time CreatedAt;
  std::string Sha1Hash;
  std::string OriginalURL;
  IllustEdges Edges;

  BookQuery QueryBooks() const;
  TagQuery QueryTags() const;
  IllustUpdateOne Update() const;
  Illust& Unwrap();
  std::string String() const;
};

struct Tag : RecordBase {
  int64_t ID = 0;
  std::string TagID;
  Time CreatedAt;
  std::string TagType;
  std::string OfficialName;
  TagEdges Edges;

  IllustQuery QueryIllusts() const;
  TagQuery QueryParent() const;
  TagQuery QueryChildren() const;
  TagAliasQuery QueryAliases() const;
  TagUpdateOne Update() const;
  Tag& Unwrap();
  std::string String() const;

 private:
  friend struct detail::RecordAccess;
  std::optional<int64_t> tagChildren_;  // the parent's id, when that column was read
};

struct TagAlias : RecordBase {
  int64_t ID = 0;
  std::string Alias;

  TagAliasUpdateOne Update() const;
  TagAlias& Unwrap();
  std::string String() const;

 private:
  friend struct detail::RecordAccess;
  std::optional<int64_t> tagAliases_;  // the owning tag's id, when that column was read
};

// The JSON form: fields under their serialised names, "id" left out when 0, "edges" always an
// object (edges that were not loaded are null or left out).
void WriteJSON(json::Writer& w, const Book& r);
void WriteJSON(json::Writer& w, const Illust& r);
void WriteJSON(json::Writer& w, const Tag& r);
void WriteJSON(json::Writer& w, const TagAlias& r);
void WriteJSON(json::Writer& w, const BookEdges& e);
void WriteJSON(json::Writer& w, const IllustEdges& e);
void WriteJSON(json::Writer& w, const TagEdges& e);

}  // namespace vistrelle::store
