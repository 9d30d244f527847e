/*
 * Turns the request-target into a path and query, and looks up headers and parameters for
 * handlers. ParseTarget splits first and decodes the path afterwards; the query stays raw in the
 * request, and each Query or QueryAll call runs it through ParseQuery again. The headers must be
 * filled in before ParseTarget runs, because an absolute-form target rewrites Host there. Header
 * names are compared without letter case, parameter names exactly.
 */
#include "http/message.hpp"

#include <algorithm>

#include "json/json.hpp"

namespace vistrelle::http {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

struct Decoded {
  std::string text;
  bool malformed = false;  // a "%" that starts no escape was kept as typed
};

// One pass, so decoded output is never decoded again: "%2541" gives "%41". An escaped "%2B" stays
// a plus even when `plusIsBlank` is set.
Decoded percentDecode(std::string_view text, bool plusIsBlank) {
  Decoded decoded;
  decoded.text.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Both digits must lie inside the text, so a trailing "%4" counts as malformed. "%41" gives 4
    // * 16 + 1 = 65, the letter "A".
    if (c == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
        hexValue(text[i + 2]) >= 0) {
      decoded.text += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else {
      decoded.malformed = decoded.malformed || c == '%';
      decoded.text += plusIsBlank && c == '+' ? ' ' : c;
    }
  }
  return decoded;
}

// "http://user@host:port/path?query" -> "host:port" and "/path?query" (the path is "/" when
// absent). Nullopt when `target` is no http or https URL.
std::optional<std::pair<std::string_view, std::string_view>> splitAbsoluteForm(
    std::string_view target) {
  const size_t colon = target.find("://");
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view scheme = target.substr(0, colon);
  if (!json::EqualFoldASCII(scheme, "http") && !json::EqualFoldASCII(scheme, "https")) {
    return std::nullopt;
  }
  std::string_view rest = target.substr(colon + 3);
  const size_t authorityEnd = std::min(rest.find_first_of("/?"), rest.size());
  std::string_view authority = rest.substr(0, authorityEnd);
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);  // user information never names the host
  }
  return std::pair{authority, rest.substr(authorityEnd)};
}

}  // namespace

bool ParseTarget(Request& req) {
  std::string_view originForm = req.target;
  if (!originForm.starts_with('/')) {
    auto absolute = splitAbsoluteForm(req.target);
    if (!absolute) return false;
    // Overwrites existing Host entries without adding or merging any, so HeaderCount still tells
    // the guard whether exactly one was sent.
    for (auto& [name, value] : req.headers) {
      if (json::EqualFoldASCII(name, "Host")) value = absolute->first;
    }
    originForm = absolute->second;
  }
  const size_t question = originForm.find('?');
  req.rawPath = originForm.substr(0, question);
  if (req.rawPath.empty()) req.rawPath = "/";
  req.rawQuery = question == std::string_view::npos ? "" : originForm.substr(question + 1);
  Decoded path = percentDecode(req.rawPath, false);
  req.path = std::move(path.text);
  return !path.malformed;
}

// Splitting comes before decoding, so "%26" and "%3D" remain data. "a=1&&b=c=d" gives ("a", "1")
// and ("b", "c=d").
std::vector<std::pair<std::string, std::string>> ParseQuery(std::string_view rawQuery) {
  std::vector<std::pair<std::string, std::string>> params;
  while (!rawQuery.empty()) {
    const size_t end = std::min(rawQuery.find('&'), rawQuery.size());
    const std::string_view param = rawQuery.substr(0, end);
    if (!param.empty()) {
      const size_t equals = std::min(param.find('='), param.size());
      // Without "=", `equals` is the parameter's size; the clamp keeps substr from throwing and
      // yields an empty value.
      params.emplace_back(
          percentDecode(param.substr(0, equals), true).text,
          percentDecode(param.substr(std::min(equals + 1, param.size())), true).text);
    }
    rawQuery.remove_prefix(std::min(end + 1, rawQuery.size()));
  }
  return params;
}

// The view points into `headers` and lasts only until that entry changes. Absent and empty look
// alike here; HeaderCount tells them apart.
std::string_view Request::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (json::EqualFoldASCII(key, name)) return value;
  }
  return {};
}

size_t Request::HeaderCount(std::string_view name) const {
  size_t n = 0;
  for (const auto& [key, value] : headers) n += json::EqualFoldASCII(key, name);
  return n;
}

std::vector<std::string> Request::QueryAll(std::string_view key) const {
  std::vector<std::string> values;
  for (auto& [name, value] : ParseQuery(rawQuery)) {
    if (name == key) values.push_back(std::move(value));
  }
  return values;
}

std::string Request::Query(std::string_view key) const {
  for (auto& [name, value] : ParseQuery(rawQuery)) {
    // `value` names part of a pair, so without the move it would be copied.
    if (name == key) return std::move(value);
  }
  return {};
}

void Response::SetHeader(std::string_view name, std::string value) {
  // Removing first leaves one entry, now at the end of the list.
  DeleteHeader(name);
  headers.emplace_back(std::string(name), std::move(value));
}

void Response::AddHeader(std::string_view name, std::string value) {
  headers.emplace_back(std::string(name), std::move(value));
}

void Response::DeleteHeader(std::string_view name) {
  std::erase_if(headers, [&](const auto& h) { return json::EqualFoldASCII(h.first, name); });
}

std::string_view Response::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (json::EqualFoldASCII(key, name)) return value;
  }
  return {};
}

}  // namespace vistrelle::http
