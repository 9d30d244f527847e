#include "json/json.hpp"

#include "json/in_place.hpp"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/value_stack.hpp>

#include <array>
#include <cstring>
#include <functional>
#include <optional>

namespace vistrelle::json {

void Writer::separate() {
  if (needComma_) out_ += ',';
  needComma_ = true;
}

void Writer::Null() {
  separate();
  out_ += "null";
}

void Writer::Bool(bool value) {
  separate();
  out_ += value ? "true" : "false";
}

void Writer::Int(int64_t value) {
  separate();
  out_ += std::to_string(value);
}

namespace {

// Bytes written as they are: everything but controls, the quote, the backslash, the characters
// escaped for HTML, and 0xE2, which may start U+2028 or U+2029.
constexpr std::array<bool, 256> kPlain = [] {
  std::array<bool, 256> plain{};
  for (size_t c = 0x20; c < plain.size(); ++c) {
    plain[c] = c != '"' && c != '\\' && c != '<' && c != '>' && c != '&' && c != 0xE2;
  }
  return plain;
}();

}  // namespace

void AppendString(std::string& out, std::string_view value) {
  static const char* kHex = "0123456789abcdef";
  out.reserve(out.size() + value.size() + 2);
  out += '"';
  size_t i = 0;
  while (i < value.size()) {
    // The longest run that needs no escape goes in one copy.
    size_t run = i;
    while (run < value.size() && kPlain[static_cast<unsigned char>(value[run])]) ++run;
    out.append(value.data() + i, run - i);
    i = run;
    if (i == value.size()) break;
    const auto c = static_cast<unsigned char>(value[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c == 0xE2 && i + 2 < value.size() && static_cast<unsigned char>(value[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(value[i + 2]) & 0xFE) == 0xA8) {
          // U+2028 and U+2029 end a line in JavaScript source.
          out += static_cast<unsigned char>(value[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
          i += 2;
        } else if (c == 0xE2) {
          out += static_cast<char>(c);
        } else {
          // Controls and "<", ">", "&".
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        }
    }
    ++i;
  }
  out += '"';
}

void Writer::String(std::string_view value) {
  separate();
  AppendString(out_, value);
}

void Writer::BeginObject() {
  separate();
  out_ += '{';
  needComma_ = false;
}

void Writer::Key(std::string_view key) {
  String(key);
  out_ += ':';
  needComma_ = false;
}

void Writer::EndObject() {
  out_ += '}';
  needComma_ = true;
}

void Writer::BeginArray() {
  separate();
  out_ += '[';
  needComma_ = false;
}

void Writer::EndArray() {
  out_ += ']';
  needComma_ = true;
}

void Writer::Raw(std::string_view json) {
  separate();
  out_ += json;
}

namespace {

// A string left in the parsed text is stored in the value as this byte and the text's address and
// length. Parsing refuses invalid UTF-8, so no string read from JSON starts with 0xFF.
constexpr char kReferenceMark = '\xFF';
constexpr size_t kReferenceSize = 1 + sizeof(const char*) + sizeof(size_t);

std::array<char, kReferenceSize> reference(std::string_view text) {
  std::array<char, kReferenceSize> bytes;
  const char* data = text.data();
  const size_t size = text.size();
  bytes[0] = kReferenceMark;
  std::memcpy(bytes.data() + 1, &data, sizeof data);
  std::memcpy(bytes.data() + 1 + sizeof data, &size, sizeof size);
  return bytes;
}

std::optional<std::string_view> referencedText(const boost::json::string& s) {
  if (s.size() != kReferenceSize || s[0] != kReferenceMark) return std::nullopt;
  const char* data = nullptr;
  size_t size = 0;
  std::memcpy(&data, s.data() + 1, sizeof data);
  std::memcpy(&size, s.data() + 1 + sizeof data, sizeof size);
  return std::string_view(data, size);
}

}  // namespace

bool ReadString(const boost::json::value& j, std::string& out) {
  if (!j.is_string()) return false;
  if (auto text = referencedText(j.get_string())) {
    out.assign(*text);
  } else {
    out.assign(j.get_string().data(), j.get_string().size());
  }
  return true;
}

bool ReadJSON(const boost::json::value& j, InPlaceString& out) {
  if (!j.is_string()) return false;
  if (auto text = referencedText(j.get_string())) {
    out.text_ = *text;
    out.inText_ = true;
    out.decoded_.clear();
  } else {
    out.decoded_.assign(j.get_string().data(), j.get_string().size());
    out.inText_ = false;
  }
  return true;
}

bool ReadInt(const boost::json::value& j, int64_t& out) {
  if (j.is_int64()) {
    out = j.get_int64();
    return true;
  }
  if (j.is_uint64() && j.get_uint64() <= static_cast<uint64_t>(INT64_MAX)) {
    out = static_cast<int64_t>(j.get_uint64());
    return true;
  }
  return false;
}

bool EqualFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

namespace {

// Builds the value as boost::json::parser does. With `referenced`, a string that the tokenizer
// hands over whole from the text (it has no escapes; an escaped one arrives in pieces from a
// buffer of the tokenizer's own) is stored as a reference to the text instead of a copy.
struct ValueBuilder {
  static constexpr size_t max_object_size = boost::json::object::max_size();
  static constexpr size_t max_array_size = boost::json::array::max_size();
  static constexpr size_t max_key_size = boost::json::string::max_size();
  static constexpr size_t max_string_size = boost::json::string::max_size();
  using error_code = boost::system::error_code;
  using string_view = boost::json::string_view;

  boost::json::value_stack stack;
  std::string_view text;
  bool referenced = false;

  bool inText(string_view s) const {
    return std::less_equal<>()(text.data(), s.data()) &&
           std::less_equal<>()(s.data() + s.size(), text.data() + text.size());
  }

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  bool on_object_begin(error_code&) { return true; }
  bool on_object_end(size_t n, error_code&) {
    stack.push_object(n);
    return true;
  }
  bool on_array_begin(error_code&) { return true; }
  bool on_array_end(size_t n, error_code&) {
    stack.push_array(n);
    return true;
  }
  bool on_key_part(string_view s, size_t, error_code&) {
    stack.push_chars(s);
    return true;
  }
  bool on_key(string_view s, size_t, error_code&) {
    stack.push_key(s);
    return true;
  }
  bool on_string_part(string_view s, size_t, error_code&) {
    stack.push_chars(s);
    return true;
  }
  bool on_string(string_view s, size_t total, error_code&) {
    if (referenced && total == s.size() && inText(s)) {
      const auto bytes = reference({s.data(), s.size()});
      stack.push_string({bytes.data(), bytes.size()});
    } else {
      stack.push_string(s);
    }
    return true;
  }
  bool on_number_part(string_view, error_code&) { return true; }
  bool on_int64(int64_t i, string_view, error_code&) {
    stack.push_int64(i);
    return true;
  }
  bool on_uint64(uint64_t u, string_view, error_code&) {
    stack.push_uint64(u);
    return true;
  }
  bool on_double(double d, string_view, error_code&) {
    stack.push_double(d);
    return true;
  }
  bool on_bool(bool b, error_code&) {
    stack.push_bool(b);
    return true;
  }
  bool on_null(error_code&) {
    stack.push_null();
    return true;
  }
  bool on_comment_part(string_view, error_code&) { return true; }
  bool on_comment(string_view, error_code&) { return true; }
};

}  // namespace

std::optional<boost::json::value> ParseFirst(std::string_view text) {
  return ParseFirst(text, Strings::Copied);
}

std::optional<boost::json::value> ParseFirst(std::string_view text, Strings strings) {
  boost::json::parse_options options;
  options.max_depth = 64;  // a body such as "[[[[..." must not exhaust the stack
  boost::json::basic_parser<ValueBuilder> parser(options);
  ValueBuilder& builder = parser.handler();
  builder.stack.reset();
  builder.text = text;
  builder.referenced = strings == Strings::Referenced;
  boost::system::error_code ec;
  // write_some stops at the end of the first complete value and leaves the rest unread.
  parser.write_some(false, text.data(), text.size(), ec);
  if (ec || !parser.done()) return std::nullopt;
  return builder.stack.release();
}

}  // namespace vistrelle::json
