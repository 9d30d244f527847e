#include "http/file_server.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <random>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "app/platform_files.hpp"
#include "http/router.hpp"
#include "json/json.hpp"

namespace vistrelle::http {

namespace {

using std::chrono::sys_seconds;

constexpr std::string_view kMediaCacheControl = "max-age=15552000";  // 180 days

constexpr std::array<std::string_view, 7> kWeekdays = {"Sun", "Mon", "Tue", "Wed",
                                                       "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// What a reply body comes from: a file on disk, read by the server while writing, or bytes that
// are already in memory (the embedded client).
struct Content {
  std::string name;  // its file name, for the content type
  uint64_t size = 0;
  std::optional<sys_seconds> modified;
  std::shared_ptr<const app::InputFile> disk;  // set for a file on disk
  std::string_view memory;                     // otherwise its bytes
};

struct ByteRange {
  uint64_t start = 0;
  uint64_t length = 0;
};

// --- small replies ----------------------------------------------------------------------------

void errorReply(Response& res, unsigned status, std::string_view text) {
  res.DeleteHeader("Last-Modified");
  res.DeleteHeader("Accept-Ranges");
  res.SetHeader("Content-Type", "text/plain; charset=utf-8");
  res.status = status;
  res.body = fmt::format("{}\n", text);
  res.file.reset();
}

// A redirect relative to the current path, as a file tree expects: "./", "name/", "../name".
void localRedirect(Response& res, const Request& req, std::string location) {
  if (!req.rawQuery.empty()) location += "?" + req.rawQuery;
  res.SetHeader("Location", std::move(location));
  res.status = 301;
  res.body.clear();
  res.file.reset();
}

void notModified(Response& res) {
  res.DeleteHeader("Content-Type");
  res.status = 304;
  res.body.clear();
  res.file.reset();
}

std::string baseName(std::string_view path) {
  while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// --- content type -----------------------------------------------------------------------------

// Without a known extension, tell text from binary by the first bytes: a browser shown an
// unknown binary as text does no harm, and nosniff keeps it from guessing further.
std::string_view sniffContentType(std::string_view head) {
  if (head.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
  if (head.starts_with("\xff\xd8\xff")) return "image/jpeg";
  if (head.size() >= 12 && head.starts_with("RIFF") && head.substr(8, 4) == "WEBP") {
    return "image/webp";
  }
  for (unsigned char c : head) {
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != 0x1b) {
      return "application/octet-stream";
    }
  }
  return "text/plain; charset=utf-8";
}

// --- conditional requests (RFC 9110 section 13) -----------------------------------------------

bool isGetOrHead(const Request& req) {
  return req.method == "GET" || req.method == "HEAD";
}

// A list of entity tags is "*" or quoted tags; the files here carry no tag, so only "*" (any
// current representation) can match.
bool listMatchesAny(std::string_view list) {
  while (!list.empty() && (list.front() == ' ' || list.front() == '\t')) list.remove_prefix(1);
  while (!list.empty() && (list.back() == ' ' || list.back() == '\t')) list.remove_suffix(1);
  return list == "*";
}

// Timestamps compare at whole seconds, the resolution of the header.
std::optional<sys_seconds> headerDate(const Request& req, std::string_view name) {
  if (req.HeaderCount(name) == 0) return std::nullopt;
  return ParseHTTPDate(req.Header(name));
}

// Answers 412 or 304 and returns true when the request's preconditions say so.
bool answerPreconditions(Response& res, const Request& req, const Content& content) {
  if (req.HeaderCount("If-Match") > 0) {
    if (!listMatchesAny(req.Header("If-Match"))) {
      errorReply(res, 412, "412 Precondition Failed");
      return true;
    }
  } else if (auto since = headerDate(req, "If-Unmodified-Since");
             since && content.modified && *content.modified > *since) {
    errorReply(res, 412, "412 Precondition Failed");
    return true;
  }
  if (req.HeaderCount("If-None-Match") > 0) {
    // A present If-None-Match makes If-Modified-Since irrelevant.
    if (!listMatchesAny(req.Header("If-None-Match"))) return false;
    if (isGetOrHead(req)) {
      notModified(res);
    } else {
      errorReply(res, 412, "412 Precondition Failed");
    }
    return true;
  }
  if (!isGetOrHead(req) || !content.modified) return false;
  if (auto since = headerDate(req, "If-Modified-Since"); since && *content.modified <= *since) {
    notModified(res);
    return true;
  }
  return false;
}

// If-Range lets a client resume a download only while the file is the one it started with.
bool rangeStillValid(const Request& req, const Content& content) {
  if (req.HeaderCount("If-Range") == 0 || !isGetOrHead(req)) return true;
  auto date = ParseHTTPDate(req.Header("If-Range"));
  return date && content.modified && *date == *content.modified;
}

// --- ranges (RFC 9110 section 14) -------------------------------------------------------------

struct IgnoreRange {};
struct InvalidRange {};
struct NoOverlap {};
using RangeResult = std::variant<IgnoreRange, InvalidRange, NoOverlap, std::vector<ByteRange>>;

std::string_view trimSpaces(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::optional<uint64_t> parseOffset(std::string_view text) {
  if (text.empty() || text.size() > 19) return std::nullopt;  // 19 digits always fit
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value;
}

RangeResult parseRange(std::string_view header, uint64_t size) {
  constexpr std::string_view kUnit = "bytes=";
  // A range unit we do not know must be ignored, not refused.
  if (!header.starts_with(kUnit)) return IgnoreRange{};
  header.remove_prefix(kUnit.size());
  std::vector<ByteRange> ranges;
  bool noOverlap = false;
  while (true) {
    size_t comma = header.find(',');
    std::string_view spec = trimSpaces(header.substr(0, comma));
    if (!spec.empty()) {
      size_t dash = spec.find('-');
      if (dash == std::string_view::npos) return InvalidRange{};
      std::string_view first = trimSpaces(spec.substr(0, dash));
      std::string_view last = trimSpaces(spec.substr(dash + 1));
      if (first.empty()) {
        // "-N": the last N bytes.
        auto suffix = parseOffset(last);
        if (!suffix) return InvalidRange{};
        uint64_t n = std::min(*suffix, size);
        if (n == 0) {
          noOverlap = true;
        } else {
          ranges.push_back({size - n, n});
        }
      } else {
        auto start = parseOffset(first);
        if (!start) return InvalidRange{};
        if (*start >= size) {
          noOverlap = true;
        } else if (last.empty()) {
          ranges.push_back({*start, size - *start});
        } else {
          auto end = parseOffset(last);
          if (!end || *end < *start) return InvalidRange{};
          uint64_t clamped = std::min(*end, size - 1);
          ranges.push_back({*start, clamped - *start + 1});
        }
      }
    }
    if (comma == std::string_view::npos) break;
    header.remove_prefix(comma + 1);
  }
  if (ranges.empty()) return noOverlap ? RangeResult{NoOverlap{}} : RangeResult{InvalidRange{}};
  return ranges;
}

std::string contentRange(const ByteRange& r, uint64_t size) {
  return fmt::format("bytes {}-{}/{}", r.start, r.start + r.length - 1, size);
}

// --- bodies -----------------------------------------------------------------------------------

void setBody(Response& res, const Content& content, uint64_t offset, uint64_t length) {
  if (content.disk) {
    res.body.clear();
    res.file = FileBody{content.disk, offset, length};
  } else {
    res.file.reset();
    res.body.assign(content.memory.substr(offset, length));
  }
}

// Reads a part of the content into memory; false when the file cannot be read in full.
bool readPart(const Content& content, const ByteRange& r, std::string& out) {
  if (!content.disk) {
    out.append(content.memory.substr(r.start, r.length));
    return true;
  }
  const app::InputFile& file = *content.disk;
  size_t at = out.size();
  out.resize(at + r.length);
  uint64_t done = 0;
  while (done < r.length) {
    int64_t n = file.ReadAt(out.data() + at + done, r.length - done, r.start + done);
    if (n <= 0) break;
    done += static_cast<uint64_t>(n);
  }
  return done == r.length;
}

std::string makeBoundary() {
  std::random_device random;
  std::string boundary;
  for (int i = 0; i < 4; ++i) boundary += fmt::format("{:08x}", random());
  return boundary;
}

// Several ranges travel as one multipart/byteranges body, each part with its own Content-Range.
void multipartReply(Response& res, const Content& content, std::string_view contentType,
                    const std::vector<ByteRange>& ranges) {
  std::string boundary = makeBoundary();
  std::string body;
  for (size_t i = 0; i < ranges.size(); ++i) {
    body +=
        fmt::format("{}--{}\r\nContent-Range: {}\r\nContent-Type: {}\r\n\r\n", i == 0 ? "" : "\r\n",
                    boundary, contentRange(ranges[i], content.size), contentType);
    if (!readPart(content, ranges[i], body)) {
      errorReply(res, 500, "500 Internal Server Error");
      return;
    }
  }
  body += fmt::format("\r\n--{}--\r\n", boundary);
  res.SetHeader("Content-Type", "multipart/byteranges; boundary=" + boundary);
  res.status = 206;
  res.file.reset();
  res.body = std::move(body);
}

// The file-serving core shared by the disk and the embedded tree: type, Last-Modified,
// preconditions, then the whole content, one range or several.
void serveContent(Response& res, const Request& req, const Content& content,
                  std::string_view head) {
  std::string contentType(ContentTypeByExtension(content.name));
  if (contentType.empty()) contentType = sniffContentType(head);
  if (content.modified) res.SetHeader("Last-Modified", FormatHTTPDate(*content.modified));
  if (answerPreconditions(res, req, content)) return;

  res.SetHeader("Accept-Ranges", "bytes");
  res.SetHeader("Content-Type", contentType);
  std::string_view rangeHeader = req.Header("Range");
  if (rangeHeader.empty() || !rangeStillValid(req, content)) {
    res.status = 200;
    setBody(res, content, 0, content.size);
    return;
  }
  RangeResult parsed = parseRange(rangeHeader, content.size);
  if (std::holds_alternative<InvalidRange>(parsed)) {
    errorReply(res, 416, "invalid range");
    return;
  }
  if (std::holds_alternative<NoOverlap>(parsed)) {
    errorReply(res, 416, "invalid range: failed to overlap");
    res.SetHeader("Content-Range", fmt::format("bytes */{}", content.size));
    return;
  }
  std::vector<ByteRange> ranges;
  if (auto* list = std::get_if<std::vector<ByteRange>>(&parsed)) ranges = std::move(*list);
  uint64_t total = 0;
  for (const ByteRange& r : ranges) total += r.length;
  // Many overlapping ranges would multiply a small file into a huge reply: send it once instead.
  if (ranges.empty() || total > content.size) {
    res.status = 200;
    setBody(res, content, 0, content.size);
  } else if (ranges.size() == 1) {
    res.status = 206;
    res.SetHeader("Content-Range", contentRange(ranges.front(), content.size));
    setBody(res, content, ranges.front().start, ranges.front().length);
  } else {
    multipartReply(res, content, contentType, ranges);
  }
}

// A plain HTML list of links; `names` are sorted, directories end in "/".
void listingReply(Response& res, const std::vector<std::string>& names) {
  std::string body =
      "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n";
  for (const std::string& name : names) {
    std::string href = EscapePath(name);
    // "a:b" would read as a URL scheme ("javascript:"), so it is made a relative path.
    if (href.find(':') < href.find('/')) href = "./" + href;
    body += fmt::format("<a href=\"{}\">{}</a>\n", EscapeHTML(href), EscapeHTML(name));
  }
  body += "</pre>\n";
  res.SetHeader("Content-Type", "text/html; charset=utf-8");
  res.status = 200;
  res.file.reset();
  res.body = std::move(body);
}

// --- the media directories --------------------------------------------------------------------

sys_seconds modificationTime(const app::FileFacts& facts) {
  return sys_seconds(std::chrono::seconds(facts.modifiedUnixSeconds));
}

bool containsFolded(std::string_view text, std::string_view needle) {
  for (size_t i = 0; i + needle.size() <= text.size(); ++i) {
    if (json::EqualFoldASCII(text.substr(i, needle.size()), needle)) return true;
  }
  return false;
}

// A name inside the image directory must stay a plain name there: "..", a separator or a NUL
// would walk out of it, and their escaped forms are refused too rather than decoded later.
bool isSafeFileName(std::string_view name, std::string_view rawName) {
  if (name.empty() || name.find("..") != std::string_view::npos) return false;
  if (name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) return false;
  for (std::string_view escaped : {"%2e", "%2f", "%5c", "%00"}) {
    if (containsFolded(rawName, escaped)) return false;
  }
  return true;
}

// A name that starts with a dot is hidden: files still being written under a temporary name, and
// anything else placed there that is not meant for the browser, are neither listed nor served.
bool isHiddenName(std::string_view name) {
  return name.starts_with('.');
}

void fileErrorReply(Response& res, int error) {
  if (error == ENOENT || error == ENOTDIR || error == ELOOP) {
    NotFound(res);  // ELOOP: a symbolic link, which is never followed out of the directory
  } else if (error == EACCES || error == EPERM) {
    errorReply(res, 403, "403 Forbidden");
  } else {
    errorReply(res, 500, "500 Internal Server Error");
  }
}

void listDirectory(Response& res, const Request& req, const std::filesystem::path& dir) {
  auto facts = app::StatPath(dir);
  if (!facts) return fileErrorReply(res, facts.error());
  if (!facts->directory) return NotFound(res);
  std::error_code error;
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    std::string name = app::PathToUTF8(entry.path().filename());
    if (isHiddenName(name)) continue;
    std::error_code ignored;
    names.push_back(std::move(name) + (entry.is_directory(ignored) ? "/" : ""));
  }
  if (error) return fileErrorReply(res, error.value());
  std::sort(names.begin(), names.end());

  sys_seconds modified = modificationTime(*facts);
  res.SetHeader("Last-Modified", FormatHTTPDate(modified));
  if (isGetOrHead(req)) {
    if (auto since = headerDate(req, "If-Modified-Since"); since && modified <= *since) {
      return notModified(res);
    }
  }
  listingReply(res, names);
}

void serveDiskFile(Response& res, const Request& req, const std::filesystem::path& dir,
                   const std::string& name) {
  if (isHiddenName(name)) return NotFound(res);
  // A symbolic link placed in the directory is not followed anywhere.
  auto file = app::InputFile::Open(dir / app::PathFromUTF8(name));
  if (!file) return fileErrorReply(res, file.error());
  auto facts = file->Facts();
  if (!facts) return fileErrorReply(res, facts.error());
  if (!facts->regular) return NotFound(res);

  Content content;
  content.name = name;
  content.size = facts->size;
  content.modified = modificationTime(*facts);
  std::string head;
  if (ContentTypeByExtension(name).empty()) {
    head.resize(512);
    int64_t n = file->ReadAt(head.data(), head.size(), 0);
    head.resize(n > 0 ? static_cast<size_t>(n) : 0);
  }
  content.disk = std::make_shared<const app::InputFile>(std::move(*file));
  serveContent(res, req, content, head);
}

void serveMedia(Response& res, const Request& req, std::string_view prefix,
                const std::filesystem::path& dir) {
  // Both the decoded and the escaped path must begin with the prefix: "/media/%69llusts/" is
  // not this route.
  if (!req.path.starts_with(prefix) || !req.rawPath.starts_with(prefix)) {
    return NotFound(res);
  }
  std::string name = req.path.substr(prefix.size());
  std::string_view rawName = std::string_view(req.rawPath).substr(prefix.size());
  if (name.empty()) return listDirectory(res, req, dir);
  if (name == "index.html") return localRedirect(res, req, "./");
  if (!isSafeFileName(name, rawName)) return NotFound(res);
  serveDiskFile(res, req, dir, name);
}

// --- the embedded tree ------------------------------------------------------------------------

class EmbeddedTree {
 public:
  explicit EmbeddedTree(const std::vector<EmbeddedFile>& files) : files_(files) {
    std::sort(files_.begin(), files_.end(),
              [](const EmbeddedFile& a, const EmbeddedFile& b) { return a.path < b.path; });
  }

  const EmbeddedFile* file(std::string_view path) const {
    auto it = lowerBound(path);
    return it != files_.end() && it->path == path ? &*it : nullptr;
  }

  // "" is the root; a directory exists when a file lies below it.
  bool isDirectory(std::string_view path) const {
    if (path.empty()) return true;
    std::string prefix = std::string(path) + "/";
    auto it = lowerBound(prefix);
    return it != files_.end() && it->path.starts_with(prefix);
  }

  // The entries directly below a directory, sorted, subdirectories with a trailing "/".
  std::vector<std::string> entries(std::string_view path) const {
    std::string prefix = path.empty() ? "" : std::string(path) + "/";
    std::vector<std::string> names;
    for (auto it = lowerBound(prefix); it != files_.end() && it->path.starts_with(prefix); ++it) {
      std::string_view rest = it->path.substr(prefix.size());
      size_t slash = rest.find('/');
      std::string entry(slash == std::string_view::npos ? rest : rest.substr(0, slash + 1));
      if (names.empty() || names.back() != entry) names.push_back(std::move(entry));
    }
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::vector<EmbeddedFile>::const_iterator lowerBound(std::string_view path) const {
    return std::lower_bound(files_.begin(), files_.end(), path,
                            [](const EmbeddedFile& f, std::string_view p) { return f.path < p; });
  }

  std::vector<EmbeddedFile> files_;
};

// Pages of the client that exist only inside it; a reload or a bookmark asks the server for them.
bool isClientRoute(const Request& req) {
  return isGetOrHead(req) && (req.path == "/books" || req.path == "/manage/tags" ||
                              req.path == "/manage/backups" || req.path == "/manage/duplicates");
}

void serveEmbeddedFile(Response& res, const Request& req, const EmbeddedFile& file) {
  Content content;
  content.name = baseName(file.path);
  content.size = file.content.size();
  content.memory = file.content;
  serveContent(res, req, content, file.content.substr(0, 512));
}

void serveEmbedded(Response& res, const Request& req, const EmbeddedTree& tree) {
  if (req.path.ends_with("/index.html")) return localRedirect(res, req, "./");
  std::string clean = CleanPath(req.path);
  std::string_view name = std::string_view(clean).substr(1);
  if (name.ends_with('/')) name.remove_suffix(1);

  if (const EmbeddedFile* file = tree.file(name)) {
    if (req.path.ends_with('/')) return localRedirect(res, req, "../" + baseName(name));
    return serveEmbeddedFile(res, req, *file);
  }
  if (tree.isDirectory(name)) {
    if (!req.path.ends_with('/')) return localRedirect(res, req, baseName(req.path) + "/");
    std::string index = name.empty() ? "index.html" : std::string(name) + "/index.html";
    if (const EmbeddedFile* file = tree.file(index)) return serveEmbeddedFile(res, req, *file);
    return listingReply(res, tree.entries(name));
  }
  if (isClientRoute(req)) {
    if (const EmbeddedFile* file = tree.file("index.html"))
      return serveEmbeddedFile(res, req, *file);
  }
  NotFound(res);
}

// --- dates ------------------------------------------------------------------------------------

std::optional<unsigned> monthNumber(std::string_view name) {
  for (size_t i = 0; i < kMonths.size(); ++i) {
    if (kMonths[i] == name) return static_cast<unsigned>(i + 1);
  }
  return std::nullopt;
}

std::optional<sys_seconds> makeTime(int year, std::string_view month, int day, int hour, int minute,
                                    int second) {
  auto m = monthNumber(month);
  if (!m || hour > 23 || minute > 59 || second > 60 || hour < 0 || minute < 0 || second < 0) {
    return std::nullopt;
  }
  std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(*m),
                                   std::chrono::day(static_cast<unsigned>(day))};
  if (!date.ok()) return std::nullopt;
  return std::chrono::sys_days(date) + std::chrono::hours(hour) + std::chrono::minutes(minute) +
         std::chrono::seconds(second);
}

}  // namespace

std::string_view ContentTypeByExtension(std::string_view name) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".avif", "image/avif"},
      {".css", "text/css; charset=utf-8"},
      {".gif", "image/gif"},
      {".htm", "text/html; charset=utf-8"},
      {".html", "text/html; charset=utf-8"},
      {".ico", "image/vnd.microsoft.icon"},
      {".jpeg", "image/jpeg"},
      {".jpg", "image/jpeg"},
      {".js", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".pdf", "application/pdf"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"},
      {".webmanifest", "application/manifest+json"},
      {".webp", "image/webp"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".xml", "text/xml; charset=utf-8"},
  };
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || name.find('/', dot) != std::string_view::npos) return {};
  std::string_view extension = name.substr(dot);
  for (const auto& [ext, type] : kTypes) {
    if (json::EqualFoldASCII(ext, extension)) return type;
  }
  return {};
}

std::string FormatHTTPDate(sys_seconds time) {
  auto days = std::chrono::floor<std::chrono::days>(time);
  std::chrono::year_month_day date(days);
  std::chrono::hh_mm_ss clock(time - days);
  std::chrono::weekday weekday(days);
  return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT", kWeekdays[weekday.c_encoding()],
                     static_cast<unsigned>(date.day()),
                     kMonths[static_cast<unsigned>(date.month()) - 1],
                     static_cast<int>(date.year()), clock.hours().count(), clock.minutes().count(),
                     clock.seconds().count());
}

std::optional<sys_seconds> ParseHTTPDate(std::string_view text) {
  std::string s(text);
  char weekday[16] = {}, month[4] = {};
  int day = 0, year = 0, hour = 0, minute = 0, second = 0, used = 0;
  // IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT"
  if (std::sscanf(s.c_str(), "%3[A-Za-z], %2d %3[A-Za-z] %4d %2d:%2d:%2d GMT%n", weekday, &day,
                  month, &year, &hour, &minute, &second, &used) == 7 &&
      used == static_cast<int>(s.size())) {
    return makeTime(year, month, day, hour, minute, second);
  }
  // RFC 850: "Sunday, 06-Nov-94 08:49:37 GMT"; two-digit years from 70 on are 19xx.
  used = 0;
  if (std::sscanf(s.c_str(), "%15[A-Za-z], %2d-%3[A-Za-z]-%2d %2d:%2d:%2d GMT%n", weekday, &day,
                  month, &year, &hour, &minute, &second, &used) == 7 &&
      used == static_cast<int>(s.size())) {
    return makeTime(year < 70 ? 2000 + year : 1900 + year, month, day, hour, minute, second);
  }
  // asctime: "Sun Nov  6 08:49:37 1994"
  used = 0;
  if (std::sscanf(s.c_str(), "%3[A-Za-z] %3[A-Za-z] %2d %2d:%2d:%2d %4d%n", weekday, month, &day,
                  &hour, &minute, &second, &year, &used) == 7 &&
      used == static_cast<int>(s.size())) {
    return makeTime(year, month, day, hour, minute, second);
  }
  return std::nullopt;
}

Handler ServeMedia(std::string prefix, std::filesystem::path dir) {
  return [prefix = std::move(prefix), dir = std::move(dir)](Response& res, const Request& req) {
    res.SetHeader("Cache-Control", std::string(kMediaCacheControl));
    serveMedia(res, req, prefix, dir);
    // A missing image must not be remembered as missing for 180 days.
    if (res.status >= 400) res.DeleteHeader("Cache-Control");
  };
}

Handler ServeEmbedded(const std::vector<EmbeddedFile>& files) {
  return [tree = std::make_shared<const EmbeddedTree>(files)](Response& res, const Request& req) {
    // The client's pages must not be framed by another site (clickjacking).
    res.SetHeader("X-Frame-Options", "DENY");
    serveEmbedded(res, req, *tree);
  };
}

}  // namespace vistrelle::http
