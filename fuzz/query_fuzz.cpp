// Request targets and query strings as any client may send them: ParseTarget and ParseQuery never
// throw, the request's query lookups agree with ParseQuery, and parameters encoded the way a
// browser encodes a form decode back to themselves.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_input.hpp"
#include "http/message.hpp"

namespace {

std::string encodeComponent(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vistrelle;
  const std::string_view input = fuzz::AsText(data, size);

  http::Request req;
  req.target = std::string(input);
  req.headers = {{"Host", "localhost"}};
  if (http::ParseTarget(req) && !req.path.starts_with('/')) std::abort();

  const auto params = http::ParseQuery(input);
  req.rawQuery = std::string(input);
  std::string encoded;
  for (const auto& [key, value] : params) {
    // The lookups of a handler see the same parameters, the first one winning.
    std::string first;
    bool seen = false;
    for (const auto& [k, v] : params) {
      if (k == key && !seen) first = v, seen = true;
    }
    if (req.Query(key) != first) std::abort();
    if (req.QueryAll(key).empty()) std::abort();
    encoded += (encoded.empty() ? "" : "&") + encodeComponent(key) + "=" + encodeComponent(value);
  }
  if (http::ParseQuery(encoded) != params) std::abort();
  return 0;
}
