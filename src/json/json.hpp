#pragma once

// The JSON form of the program's records: one writer for every reply and record, and one reader
// for request bodies. Records declare their fields once with BOOST_DESCRIBE_STRUCT; the member
// name is the JSON key. A type with its own form provides `WriteJSON(json::Writer&, const T&)`
// (and `ReadJSON(const boost::json::value&, T&) -> bool`) found by argument-dependent lookup.

#include <boost/describe.hpp>
#include <boost/json/value.hpp>
#include <boost/mp11/algorithm.hpp>

#include <concepts>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace vistrelle::json {

// Compact JSON text. "<", ">", "&", U+2028 and U+2029 are escaped so a reply is safe to embed in
// HTML; other non-ASCII characters are written as they are.
class Writer {
 public:
  void Null();
  void Bool(bool value);
  void Int(int64_t value);
  void String(std::string_view value);
  void BeginObject();
  void Key(std::string_view key);
  void EndObject();
  void BeginArray();
  void EndArray();
  // Text that is already valid JSON.
  void Raw(std::string_view json);
  // Room for `bytes` of text, so a large reply is not copied as it grows.
  void Reserve(size_t bytes) { out_.reserve(bytes); }

  const std::string& Text() const { return out_; }
  std::string Take() { return std::move(out_); }

 private:
  void separate();
  std::string out_;
  bool needComma_ = false;
};

// `value` as a JSON string, quotes included, escaped as Writer::String escapes it, appended to
// `out`: for replies assembled from pieces written once and copied many times.
void AppendString(std::string& out, std::string_view value);

template <class T>
void Write(Writer& w, const T& value);

namespace detail {

template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsSharedPtr : std::false_type {};
template <class T>
struct IsSharedPtr<std::shared_ptr<T>> : std::true_type {};

template <class T>
concept HasOwnWriter = requires(Writer& w, const T& v) {
  WriteJSON(w, v);
};

template <class T>
concept HasOwnReader = requires(const boost::json::value& j, T& v) {
  { ReadJSON(j, v) } -> std::same_as<bool>;
};

}  // namespace detail

template <class T>
void Write(Writer& w, const T& value) {
  if constexpr (detail::HasOwnWriter<T>) {
    WriteJSON(w, value);
  } else if constexpr (std::is_same_v<T, bool>) {
    w.Bool(value);
  } else if constexpr (std::is_integral_v<T>) {
    w.Int(static_cast<int64_t>(value));
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    w.String(value);
  } else if constexpr (detail::IsOptional<T>::value || detail::IsSharedPtr<T>::value) {
    if (value) {
      Write(w, *value);
    } else {
      w.Null();
    }
  } else if constexpr (detail::IsVector<T>::value) {
    w.BeginArray();
    for (const auto& item : value) Write(w, item);
    w.EndArray();
  } else {
    static_assert(boost::describe::has_describe_members<T>::value,
                  "declare the record's fields with BOOST_DESCRIBE_STRUCT");
    w.BeginObject();
    boost::mp11::mp_for_each<boost::describe::describe_members<T, boost::describe::mod_public>>(
        [&](auto member) {
          w.Key(member.name);
          Write(w, value.*member.pointer);
        });
    w.EndObject();
  }
}

template <class T>
std::string Encode(const T& value) {
  Writer w;
  Write(w, value);
  return w.Take();
}

// Reads a JSON value into a destination by the usual record mapping: object keys matched to
// member names exactly first, then ignoring ASCII letter case; unknown keys skipped; null leaves a
// field as it was; a value of the wrong type fails.
template <class T>
bool Read(const boost::json::value& j, T& out);

bool ReadString(const boost::json::value& j, std::string& out);
bool ReadInt(const boost::json::value& j, int64_t& out);
bool EqualFoldASCII(std::string_view a, std::string_view b);

template <class T>
bool Read(const boost::json::value& j, T& out) {
  if (j.is_null()) return true;
  if constexpr (detail::HasOwnReader<T>) {
    return ReadJSON(j, out);
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!j.is_bool()) return false;
    out = j.get_bool();
    return true;
  } else if constexpr (std::is_integral_v<T>) {
    int64_t v = 0;
    if (!ReadInt(j, v) || v < std::numeric_limits<T>::min() ||
        static_cast<uint64_t>(v) > static_cast<uint64_t>(std::numeric_limits<T>::max())) {
      return false;
    }
    out = static_cast<T>(v);
    return true;
  } else if constexpr (std::is_same_v<T, std::string>) {
    return ReadString(j, out);
  } else if constexpr (detail::IsOptional<T>::value) {
    typename T::value_type v{};
    if (!Read(j, v)) return false;
    out = std::move(v);
    return true;
  } else if constexpr (detail::IsSharedPtr<T>::value) {
    auto v = std::make_shared<typename T::element_type>();
    if (!Read(j, *v)) return false;
    out = std::move(v);
    return true;
  } else if constexpr (detail::IsVector<T>::value) {
    if (!j.is_array()) return false;
    T items;
    items.reserve(j.get_array().size());
    for (const auto& element : j.get_array()) {
      typename T::value_type item{};
      if (!Read(element, item)) return false;
      items.push_back(std::move(item));
    }
    out = std::move(items);
    return true;
  } else {
    static_assert(boost::describe::has_describe_members<T>::value,
                  "declare the record's fields with BOOST_DESCRIBE_STRUCT");
    if (!j.is_object()) return false;
    using Members = boost::describe::describe_members<T, boost::describe::mod_public>;
    for (const auto& [key, value] : j.get_object()) {
      bool matched = false;
      bool ok = true;
      // An exact match wins over one that ignores letter case.
      for (int pass = 0; pass < 2 && !matched; ++pass) {
        boost::mp11::mp_for_each<Members>([&](auto member) {
          if (matched) return;
          const bool same =
              pass == 0 ? std::string_view(member.name) == key : EqualFoldASCII(member.name, key);
          if (!same) return;
          matched = true;
          ok = Read(value, out.*member.pointer);
        });
      }
      if (!ok) return false;
    }
    return true;
  }
}

// Parses the first JSON value of a text; whatever follows it is not looked at. Empty or malformed
// text gives nothing.
std::optional<boost::json::value> ParseFirst(std::string_view text);

}  // namespace vistrelle::json
