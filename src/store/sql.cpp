/*
 * Renders the parts of a statement: quoted names, a value list packed into one JSON text, and the
 * WHERE text joined from the conditions a Selector has gathered, with their arguments.
 */
#include "store/sql.hpp"

#include <fmt/format.h>

#include "json/json.hpp"

namespace vistrelle::store::sql {

std::string Quote(std::string_view name) {
  std::string out = "`";
  for (char c : name) {
    // Doubling keeps the name from ending its own quoting: a`b becomes `a``b`.
    if (c == '`') out += '`';
    out += c;
  }
  out += '`';
  return out;
}

std::string JSONArray(const std::vector<Value>& values) {
  json::Writer list;
  list.BeginArray();
  for (const auto& v : values) {
    if (const auto* i = std::get_if<int64_t>(&v)) {
      list.Int(*i);
    } else if (const auto* text = std::get_if<std::string>(&v)) {
      list.String(*text);
    } else if (const auto* d = std::get_if<double>(&v)) {
      list.Raw(fmt::format("{}", *d));
    } else {
      list.Null();
    }
  }
  list.EndArray();
  return list.Take();
}

Selector::Selector(std::string table, std::string alias)
    : table_(std::move(table)), alias_(std::move(alias)) {}

std::string Selector::C(std::string_view column) const {
  return Quote(Name()) + "." + Quote(column);
}

void Selector::Where(Expr condition) {
  where_.push_back(std::move(condition));
}

void Selector::OrderBy(std::string term) {
  order_.push_back(std::move(term));
}

void Selector::AddError(Error err) {
  // The first error wins; later ones are dropped.
  if (!error_) error_ = std::move(err);
}

std::vector<Expr> Selector::Collect(const std::function<void(Selector&)>& add) {
  std::vector<Expr> saved = std::move(where_);
  // `add` starts from an empty list, so what is there afterwards is its own; order terms and
  // errors it adds stay on the selector.
  where_.clear();
  add(*this);
  std::vector<Expr> collected = std::move(where_);
  where_ = std::move(saved);
  return collected;
}

Expr Selector::WhereClause() const {
  Expr out;
  for (size_t i = 0; i < where_.size(); ++i) {
    // Joined without parentheses, so a condition with a top-level OR must bring its own.
    if (i > 0) out.text += " AND ";
    out.text += where_[i].text;
    out.args.insert(out.args.end(), where_[i].args.begin(), where_[i].args.end());
  }
  return out;
}

}  // namespace vistrelle::store::sql
