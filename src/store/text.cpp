/*
 * Renders strings and id lists for messages, byte by byte and without decoding UTF-8.
 */
#include "store/text.hpp"

#include <fmt/format.h>

namespace vistrelle::store::detail {

std::string QuoteText(std::string_view s) {
  std::string out = "\"";
  // With a signed char, bytes from 0x80 up would be negative, pass the test for c < 0x20 and be
  // escaped.
  for (unsigned char c : s) {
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
        // Byte 0x1b becomes \x1b; UTF-8 bytes pass through unchanged.
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\x{:02x}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string ListText(const std::vector<int64_t>& ids) {
  return fmt::format("[{}]", fmt::join(ids, " "));
}

}  // namespace vistrelle::store::detail
