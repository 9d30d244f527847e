/*
 * Builds the HTTP replies of the handlers. Each helper that answers ends in RespondJSONText, which
 * replaces status and body, so error texts also reach the client as JSON strings. ShowErrorDialog
 * leaves by an exception instead and sets no reply.
 */
#include "utils/reply.hpp"

#include <fmt/format.h>

#include "app/notice.hpp"
#include "http/abandon.hpp"

namespace vistrelle::utils {

bool ValidateRequestMethod(http::Response& w, const http::Request& r, std::string_view method) {
  if (r.method == method) return true;
  RespondMessage(w, 405, fmt::format("MethodNotAllowed: Only {} method is allowed.", method));
  return false;
}

void RespondJSONText(http::Response& w, unsigned status, std::string json) {
  w.SetHeader("Content-Type", "application/json");
  w.status = status;
  w.body = std::move(json);
}

void RespondMessage(http::Response& w, unsigned status, std::string_view message) {
  json::Writer writer;
  writer.String(message);
  RespondJSONText(w, status, writer.Take());
}

void RespondInvalidPayload(http::Response& w) {
  RespondMessage(w, 400, "Invalid request payload");
}

void ShowErrorDialog(std::string_view message, std::source_location caller) {
  app::ShowNotice("Error", fmt::format("{}\n(詳細ログ: Error occurred at function {})", message,
                                       caller.function_name()));
  // The exception carries the bare message, without the function name that the notice adds.
  throw http::RequestAbandoned(std::string(message));
}

}  // namespace vistrelle::utils
