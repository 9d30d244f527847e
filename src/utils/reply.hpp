#pragma once

// The reply conventions every API handler follows: method check, body decoding, JSON replies,
// and the error notice that abandons a request.

#include <source_location>
#include <string>
#include <string_view>

#include "http/message.hpp"
#include "json/in_place.hpp"
#include "json/json.hpp"

namespace vistrelle::utils {

// Answers 405 "MethodNotAllowed: Only <method> method is allowed." and returns false when the
// request's method is not exactly `method` (letter case included); the caller then returns.
bool ValidateRequestMethod(http::Response& w, const http::Request& r, std::string_view method);

// Writes `value` as compact JSON with Content-Type application/json.
template <class T>
void RespondJSON(http::Response& w, unsigned status, const T& value);

// A reply carrying a message: the text as a JSON string.
void RespondMessage(http::Response& w, unsigned status, std::string_view message);

// Reads the first JSON value of the request body into `destination`. On failure answers 400
// "Invalid request payload" and returns false; the caller then returns. A json::InPlaceString
// field views the body itself, so it is good while the request lives.
template <class T>
bool DecodeJSONBody(http::Response& w, const http::Request& r, T& destination);

// Shows `message` to the person at the machine, blocking until it is acknowledged, then abandons
// the current unit of work by throwing http::RequestAbandoned. Never returns.
[[noreturn]] void ShowErrorDialog(std::string_view message,
                                  std::source_location caller = std::source_location::current());

// ----------------------------------------------------------------------------------------------

void RespondJSONText(http::Response& w, unsigned status, std::string json);
void RespondInvalidPayload(http::Response& w);

template <class T>
void RespondJSON(http::Response& w, unsigned status, const T& value) {
  RespondJSONText(w, status, json::Encode(value));
}

template <class T>
bool DecodeJSONBody(http::Response& w, const http::Request& r, T& destination) {
  auto parsed = json::ParseFirst(r.body, json::Strings::Referenced);
  if (!parsed || !json::Read(*parsed, destination)) {
    RespondInvalidPayload(w);
    return false;
  }
  return true;
}

}  // namespace vistrelle::utils
