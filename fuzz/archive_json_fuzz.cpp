// archive.json of an import, read as a stream: any text is either read or refused, never crashes,
// and the stream reader agrees with a whole-document parse. What it reads is valid JSON naming
// the format and its version, and it hands over exactly the records that the document's sections
// hold.

#include <boost/json/parse.hpp>

#include <cstdint>
#include <cstdlib>
#include <sstream>

#include "archive/archive_reader.hpp"
#include "fuzz_input.hpp"

namespace {

// How many records a section of the parsed document holds (null: none).
size_t sectionSize(const boost::json::object& document, const char* key) {
  const auto* section = document.if_contains(key);
  return section && section->is_array() ? section->as_array().size() : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vistrelle;
  std::istringstream in(std::string(fuzz::AsText(data, size)));
  size_t tags = 0, illusts = 0, books = 0;
  archive::ArchiveVisitor count;
  count.tag = [&](const archive::ExportedTag&) { return ++tags, std::string(); };
  count.illust = [&](const archive::ExportedIllust&) { return ++illusts, std::string(); };
  count.book = [&](const archive::ExportedBook&) { return ++books, std::string(); };
  if (!archive::ReadArchiveJson(in, count)) return 0;

  boost::system::error_code ec;
  const boost::json::value whole = boost::json::parse(fuzz::AsText(data, size), ec);
  if (ec || !whole.is_object()) std::abort();
  const auto& document = whole.as_object();
  const auto* format = document.if_contains("format");
  const auto* version = document.if_contains("version");
  if (!format || !format->is_string() || format->as_string() != archive::kArchiveFormat)
    std::abort();
  if (!version || !version->is_int64() || version->as_int64() != archive::kArchiveVersion) {
    std::abort();
  }
  if (tags != sectionSize(document, "tags") || illusts != sectionSize(document, "illusts") ||
      books != sectionSize(document, "books")) {
    std::abort();
  }
  return 0;
}
