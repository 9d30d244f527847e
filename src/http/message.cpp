#include "http/message.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/params_view.hpp>
#include <boost/url/url_view.hpp>

#include "json/json.hpp"

namespace vistrelle::http {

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
  boost::urls::params_view params(rawQuery);
  for (const auto& param : params) {
    if (param.key == key) values.push_back(param.has_value ? param.value : std::string());
  }
  return values;
}

std::string Request::Query(std::string_view key) const {
  boost::urls::params_view params(rawQuery);
  for (const auto& param : params) {
    if (param.key == key) return param.value;
  }
  return {};
}

void Response::SetHeader(std::string_view name, std::string value) {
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
