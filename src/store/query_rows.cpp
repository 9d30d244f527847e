// Reading values out of rows: a record's time columns, and the values a selection scans into
// plain variables and structs.

#include <cctype>
#include <utility>

#include <fmt/format.h>

#include "store/query_rows.hpp"

namespace vistrelle::store {

using detail::QueryAccess;

namespace detail {

// Names for error messages, spelled as in ScanTypeError so that a record and a selection report a
// mismatch alike.
std::string_view typeName(ColumnType t) {
  switch (t) {
    case ColumnType::Integer:
      return "int64";
    case ColumnType::Float:
      return "float64";
    case ColumnType::Text:
      return "string";
    case ColumnType::Blob:
      return "[]uint8";
    case ColumnType::Null:
      return "nil";
  }
  // Reached only by a value outside the enumerators above; the switch has no default.
  return "unknown";
}

}  // namespace detail

// NULL gives the zero time and other non-text types are errors: an integer in field "created"
// yields "unexpected type int64 for field created".
Result<Time> ReadTimeColumn(const Row& row, int col, std::string_view field) {
  const ColumnType type = row.Type(col);
  if (type == ColumnType::Null) return Time();
  if (type != ColumnType::Text) {
    return std::unexpected(Error::Plain(
        fmt::format("unexpected type {} for field {}", detail::typeName(type), field)));
  }
  // Text that is not a time of a known form reads as the zero time, as the first platform's
  // driver did.
  auto t = ParseDriverTime(row.Text(col));
  return t ? std::move(*t) : Time();
}

// ---- selections and groupings -------------------------------------------------------------------

namespace detail {

// Accepts every kind of value, so it always returns true: 42 becomes "42", 0.5 becomes "0.5". NULL
// empties out, so a reused string keeps nothing from an earlier row.
bool ReadValue(const sql::Value& v, std::string& out) {
  if (const auto* s = std::get_if<std::string>(&v)) {
    out = *s;
  } else if (const auto* i = std::get_if<int64_t>(&v)) {
    out = std::to_string(*i);
  } else if (const auto* d = std::get_if<double>(&v)) {
    out = fmt::format("{}", *d);
  } else {
    out.clear();
  }
  return true;
}

// Takes over the string's buffer instead of copying it, leaving v with unspecified text. Numbers
// and NULL have no buffer to take and go through the copying overload.
bool ReadValue(sql::Value&& v, std::string& out) {
  if (auto* s = std::get_if<std::string>(&v)) {
    out = std::move(*s);
    return true;
  }
  return ReadValue(std::as_const(v), out);
}

// A real loses its fraction, so 2.9 reads as 2 and -2.9 as -2. NULL reads as 0. Text is refused
// even when it holds digits: "12" returns false and out keeps its old value.
bool ReadValue(const sql::Value& v, int64_t& out) {
  if (const auto* i = std::get_if<int64_t>(&v)) {
    out = *i;
  } else if (const auto* d = std::get_if<double>(&v)) {
    out = static_cast<int64_t>(*d);
  } else if (std::holds_alternative<std::monostate>(v)) {
    out = 0;
  } else {
    return false;
  }
  return true;
}

// NULL reads as 0 and text is refused. Integers beyond 2^53 may be rounded: 9007199254740993 reads
// as 9007199254740992.
bool ReadValue(const sql::Value& v, double& out) {
  if (const auto* d = std::get_if<double>(&v)) {
    out = *d;
  } else if (const auto* i = std::get_if<int64_t>(&v)) {
    out = static_cast<double>(*i);
  } else if (std::holds_alternative<std::monostate>(v)) {
    out = 0;
  } else {
    return false;
  }
  return true;
}

// Stricter than the numeric overloads: only integers and NULL are accepted, so a real 1.0 is
// refused while an integer 2 reads as true.
bool ReadValue(const sql::Value& v, bool& out) {
  if (const auto* i = std::get_if<int64_t>(&v)) {
    out = *i != 0;
  } else if (std::holds_alternative<std::monostate>(v)) {
    out = false;
  } else {
    return false;
  }
  return true;
}

// Follows ReadTimeColumn's rules for a value already taken out of its row, but reports a number by
// returning false, leaving the caller to build the error.
bool ReadValue(const sql::Value& v, Time& out) {
  if (std::holds_alternative<std::monostate>(v)) {
    out = Time();
    return true;
  }
  const auto* text = std::get_if<std::string>(&v);
  if (text == nullptr) return false;
  // Text that is not a time of a known form reads as the zero time, as in a record.
  auto t = ParseDriverTime(*text);
  out = t ? std::move(*t) : Time();
  return true;
}

// Replaces what out held, so out[i] is column i and the vector can be reused from row to row.
void ReadRow(const Row& row, std::vector<sql::Value>& out) {
  out.clear();
  for (int i = 0; i < row.Count(); ++i) out.push_back(row.Value(i));
}

// Tries an exact match over all the columns before ignoring case, so "id" in {"ID", "id"} gives 1,
// not 0. Among equal names the first wins; -1 means none matched.
int ColumnIndex(const std::vector<std::string>& columns, std::string_view name) {
  auto lower = [](std::string_view s) {
    std::string out(s);
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which bytes above 127 can be where char is signed.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
  };
  for (size_t i = 0; i < columns.size(); ++i) {
    if (columns[i] == name) return static_cast<int>(i);
  }
  for (size_t i = 0; i < columns.size(); ++i) {
    if (lower(columns[i]) == lower(name)) return static_cast<int>(i);
  }
  return -1;
}

// Each alternative of the value picks its name at compile time; NULL, held as std::monostate,
// matches none of the three tests and falls through to "nil".
Error ScanTypeError(const sql::Value& v, std::string_view column) {
  std::string_view type = std::visit(
      [](const auto& x) -> std::string_view {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, int64_t>) return "int64";
        if constexpr (std::is_same_v<T, double>) return "float64";
        if constexpr (std::is_same_v<T, std::string>) return "string";
        return "nil";
      },
      v);
  return Error::Plain(fmt::format("unexpected type {} for field {}", type, column));
}

// The expected count is fixed at 1, for scans that take a single value per row: three columns give
// "mismatch number of scan values: 1 != 3".
Error ScanColumnsError(size_t columns) {
  return Error::Plain(fmt::format("mismatch number of scan values: {} != {}", 1, columns));
}

}  // namespace detail

// Refuses more than one requested field before anything is read. selectedFields leaves aggregates
// out, so one field plus an aggregate gets past this check and on to Scan. The name serves only
// the error text.
template <class T>
Result<std::vector<T>> ColumnScan::column(const app::Context& ctx, std::string_view name) {
  if (selectedFields() > 1) {
    return std::unexpected(Error::Plain(
        fmt::format("store: {} is not achievable when selecting more than 1 field", name)));
  }
  std::vector<T> out;
  if (auto r = Scan(ctx, out); !r) return std::unexpected(r.error());
  return out;
}

// Reads the full result through column and then requires exactly one row; it adds no limit, so a
// broad query is read whole before it is refused.
template <class T>
Result<T> ColumnScan::only(const app::Context& ctx, std::string_view name) {
  auto values = column<T>(ctx, name);
  if (!values) return std::unexpected(values.error());
  if (values->empty()) {
    // No rows is reported as a not-found error carrying the entity's label, so callers can tell it
    // from the plain error for too many rows.
    return std::unexpected(NotFoundError(std::string(QueryAccess::Entity(node()).label)));
  }
  if (values->size() > 1) {
    return std::unexpected(Error::Plain(
        fmt::format("store: {} returned {} results when one was expected", name, values->size())));
  }
  return std::move((*values)[0]);
}

// Supplies a names callback that accepts and drops the column names, so onRow receives rows only.
Result<void> ColumnScan::Each(const app::Context& ctx, const RowFn& onRow) {
  return eachRow(ctx, {[](const std::vector<std::string>&) -> Result<void> { return {}; }, onRow});
}

Result<std::vector<std::string>> ColumnScan::Strings(const app::Context& ctx) {
  return column<std::string>(ctx, "Strings");
}
Result<std::vector<int64_t>> ColumnScan::Ints(const app::Context& ctx) {
  return column<int64_t>(ctx, "Ints");
}
Result<std::vector<double>> ColumnScan::Float64s(const app::Context& ctx) {
  return column<double>(ctx, "Float64s");
}
Result<std::vector<bool>> ColumnScan::Bools(const app::Context& ctx) {
  return column<bool>(ctx, "Bools");
}
// The single-value forms pass the plural name, so three rows give "store: Strings returned 3
// results when one was expected".
Result<std::string> ColumnScan::String(const app::Context& ctx) {
  return only<std::string>(ctx, "Strings");
}
Result<int64_t> ColumnScan::Int(const app::Context& ctx) {
  return only<int64_t>(ctx, "Ints");
}
Result<double> ColumnScan::Float64(const app::Context& ctx) {
  return only<double>(ctx, "Float64s");
}
Result<bool> ColumnScan::Bool(const app::Context& ctx) {
  return only<bool>(ctx, "Bools");
}
// The X forms run the method of the same name and pass its Result to ValueOrThrow, so their return
// type has no place for an error.
std::vector<std::string> ColumnScan::StringsX(const app::Context& ctx) {
  return ValueOrThrow(Strings(ctx));
}
std::vector<int64_t> ColumnScan::IntsX(const app::Context& ctx) {
  return ValueOrThrow(Ints(ctx));
}
std::vector<double> ColumnScan::Float64sX(const app::Context& ctx) {
  return ValueOrThrow(Float64s(ctx));
}
std::vector<bool> ColumnScan::BoolsX(const app::Context& ctx) {
  return ValueOrThrow(Bools(ctx));
}
// Keeps the rule of only: zero rows and two or more rows both reach ValueOrThrow as errors.
std::string ColumnScan::StringX(const app::Context& ctx) {
  return ValueOrThrow(String(ctx));
}
int64_t ColumnScan::IntX(const app::Context& ctx) {
  return ValueOrThrow(Int(ctx));
}
double ColumnScan::Float64X(const app::Context& ctx) {
  return ValueOrThrow(Float64(ctx));
}
bool ColumnScan::BoolX(const app::Context& ctx) {
  return ValueOrThrow(Bool(ctx));
}

}  // namespace vistrelle::store
