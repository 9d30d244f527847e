#include "json/json.hpp"

#include <boost/json/parser.hpp>

#include <array>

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
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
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

bool ReadString(const boost::json::value& j, std::string& out) {
  if (!j.is_string()) return false;
  out.assign(j.get_string().data(), j.get_string().size());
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

std::optional<boost::json::value> ParseFirst(std::string_view text) {
  boost::json::parse_options options;
  options.max_depth = 64;  // a body such as "[[[[..." must not exhaust the stack
  boost::json::parser parser({}, options);
  boost::system::error_code ec;
  // write_some stops at the end of the first complete value and leaves the rest unread.
  parser.write_some(text.data(), text.size(), ec);
  if (ec) return std::nullopt;
  return parser.release();
}

}  // namespace vistrelle::json
