#include "utils/base64.hpp"

#include <array>

namespace vistrelle::utils {

namespace {

constexpr uint8_t kInvalid = 0xFF;
constexpr uint8_t kPadding = 0xFE;
constexpr uint8_t kLineBreak = 0xFD;

constexpr std::array<uint8_t, 256> makeDecodeTable() {
  std::array<uint8_t, 256> table{};
  table.fill(kInvalid);
  constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (size_t i = 0; i < alphabet.size(); ++i) {
    table[static_cast<uint8_t>(alphabet[i])] = static_cast<uint8_t>(i);
  }
  table['='] = kPadding;
  table['\r'] = kLineBreak;
  table['\n'] = kLineBreak;
  return table;
}

constexpr std::array<uint8_t, 256> kDecode = makeDecodeTable();

}  // namespace

std::optional<std::vector<uint8_t>> DecodeBase64(std::string_view text) {
  // The text is a whole upload, often tens of megabytes: the loop below decodes four characters
  // per step without branching on each one, and only a quartet holding a line break, padding or a
  // bad character takes the careful path.
  std::vector<uint8_t> out(text.size() / 4 * 3 + 3);
  const auto* in = reinterpret_cast<const uint8_t*>(text.data());
  const size_t n = text.size();
  uint8_t* dst = out.data();
  size_t i = 0;

  while (i + 4 <= n) {
    const uint32_t a = kDecode[in[i]], b = kDecode[in[i + 1]], c = kDecode[in[i + 2]],
                   d = kDecode[in[i + 3]];
    if ((a | b | c | d) >= 64) break;
    const uint32_t v = a << 18 | b << 12 | c << 6 | d;
    dst[0] = static_cast<uint8_t>(v >> 16);
    dst[1] = static_cast<uint8_t>(v >> 8);
    dst[2] = static_cast<uint8_t>(v);
    dst += 3;
    i += 4;
  }

  // Careful path: one character at a time, collecting quartets across line breaks.
  uint32_t quartet[4];
  int count = 0;
  int padding = 0;
  for (; i < n; ++i) {
    const uint8_t value = kDecode[in[i]];
    if (value == kLineBreak) continue;
    if (value == kInvalid) return std::nullopt;
    if (value == kPadding) {
      // "=" may only fill the last one or two places of the final quartet.
      if (count < 2) return std::nullopt;
      ++padding;
      ++count;
    } else {
      if (padding > 0) return std::nullopt;
      quartet[count++] = value;
    }
    if (count < 4) continue;
    const uint32_t v = quartet[0] << 18 | quartet[1] << 12 | (padding < 2 ? quartet[2] << 6 : 0) |
                       (padding < 1 ? quartet[3] : 0);
    *dst++ = static_cast<uint8_t>(v >> 16);
    if (padding < 2) *dst++ = static_cast<uint8_t>(v >> 8);
    if (padding < 1) *dst++ = static_cast<uint8_t>(v);
    count = 0;
    if (padding > 0) {
      // Nothing but line breaks may follow the padding.
      for (++i; i < n; ++i) {
        if (kDecode[in[i]] != kLineBreak) return std::nullopt;
      }
      break;
    }
  }
  if (count != 0) return std::nullopt;  // a quartet left incomplete: missing padding
  out.resize(static_cast<size_t>(dst - out.data()));
  return out;
}

}  // namespace vistrelle::utils
