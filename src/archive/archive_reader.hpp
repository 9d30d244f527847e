#pragma once

// archive.json read as a stream: each record is handed over as soon as it has been read, so the
// document (some 30 MB for 100,000 illustrations) is never in memory whole.

#include <cstdint>
#include <expected>
#include <functional>
#include <istream>
#include <string>

#include "archive/archive_transfer.hpp"

namespace vistrelle::archive {

// What to do with the records of each section. A callback answers a reason to stop reading, or
// nothing to go on; a section without a callback is read over.
struct ArchiveVisitor {
  std::function<std::string(const ExportedTag&)> tag;
  std::function<std::string(const ExportedIllust&)> illust;
  std::function<std::string(const ExportedBook&)> book;
};

// Reads archive.json from `in` through `visit`. The format's name and version are checked as soon
// as they are read (an export writes them first), so a foreign or newer document is refused before
// its records are looked at. A section that is absent has no records. Fails with the reason: the
// text is not JSON, not an export of this format, a record is not of the format's form, or what a
// callback answered.
std::expected<void, std::string> ReadArchiveJson(std::istream& in, const ArchiveVisitor& visit);

}  // namespace vistrelle::archive
