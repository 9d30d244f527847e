#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/embedded_files.hpp"
#include "http/message.hpp"

namespace vistrelle::http {

// A media route such as "/media/illusts/": the files in `dir` under `prefix`, cached by browsers
// for 180 days. A file is sent with its length, type and modification time, honouring conditional
// and range requests; the directory itself is listed. Names cannot reach outside `dir`.
Handler ServeMedia(std::string prefix, std::filesystem::path dir);

// The route "/": the browser client's files. `files` (and the texts it points to) must outlive
// the handler. "/" is the client's index.html, and so are the client's own pages "/books" and
// "/manage/tags", so that reloading one of them works.
Handler ServeEmbedded(const std::vector<EmbeddedFile>& files);

// The Content-Type for a file name's extension, or empty when the extension is unknown.
std::string_view ContentTypeByExtension(std::string_view name);

// Dates in HTTP headers: "Sun, 06 Nov 1994 08:49:37 GMT". Parsing also takes the two obsolete
// forms HTTP/1.1 recipients must accept.
std::string FormatHTTPDate(std::chrono::sys_seconds time);
std::optional<std::chrono::sys_seconds> ParseHTTPDate(std::string_view text);

}  // namespace vistrelle::http
