/*
 * Turns the bytes of a .zip into a map from entry name to content. ReadZip finds the end record,
 * follows it to the central directory and walks the entries there, taking sizes and checksums from
 * the directory and using local headers only to locate data. Content is copied as it lies, with no
 * inflating, so this suits archives whose entries are stored uncompressed.
 */
#pragma once

// Reads a .zip held in memory through its central directory (ZIP64 included), checking every
// entry's CRC-32, so a test can see what an exported .zip really holds.

#include <zlib.h>

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>

namespace vistrelle::testing {

// Goes from the last byte down, so the bytes 50 4B 01 02 build up as 02, 0201, 02014B and finally
// 0x02014B50. At most 8 bytes fit the result.
inline uint64_t ReadLE(const std::string& zip, size_t at, int bytes) {
  if (at + bytes > zip.size()) throw std::runtime_error("zip: read past the end");
  uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | static_cast<uint8_t>(zip[at + i]);
  return value;
}

// Entry name to content. Throws on anything malformed.
inline std::map<std::string, std::string> ReadZip(const std::string& zip) {
  if (zip.size() < 22) throw std::runtime_error("zip: too short");
  const size_t end = zip.size() - 22;  // no archive comment
  if (ReadLE(zip, end, 4) != 0x06054b50) throw std::runtime_error("zip: no end record");
  uint64_t count = ReadLE(zip, end + 10, 2);
  uint64_t directory = ReadLE(zip, end + 16, 4);
  // A field filled with ones means the real value is in the ZIP64 record, which is found through
  // the 20-byte locator just before the end record.
  if (count == 0xFFFF || directory == 0xFFFFFFFF) {
    const size_t locator = end - 20;
    if (ReadLE(zip, locator, 4) != 0x07064b50) throw std::runtime_error("zip: no ZIP64 locator");
    const size_t record = ReadLE(zip, locator + 8, 8);
    if (ReadLE(zip, record, 4) != 0x06064b50) throw std::runtime_error("zip: no ZIP64 record");
    count = ReadLE(zip, record + 32, 8);
    directory = ReadLE(zip, record + 48, 8);
  }
  std::map<std::string, std::string> entries;
  size_t at = directory;
  for (uint64_t i = 0; i < count; ++i) {
    if (ReadLE(zip, at, 4) != 0x02014b50) throw std::runtime_error("zip: bad directory entry");
    const uint32_t crc = static_cast<uint32_t>(ReadLE(zip, at + 16, 4));
    uint64_t size = ReadLE(zip, at + 24, 4);
    const size_t nameLength = ReadLE(zip, at + 28, 2);
    const size_t extraLength = ReadLE(zip, at + 30, 2);
    const size_t commentLength = ReadLE(zip, at + 32, 2);
    uint64_t offset = ReadLE(zip, at + 42, 4);
    std::string name = zip.substr(at + 46, nameLength);
    // The ZIP64 field holds, in order, whichever of the sizes and the offset did not fit.
    size_t field = at + 46 + nameLength;
    const size_t fieldsEnd = field + extraLength;
    while (field + 4 <= fieldsEnd) {
      const uint64_t id = ReadLE(zip, field, 2);
      const size_t length = ReadLE(zip, field + 2, 2);
      size_t value = field + 4;
      if (id == 0x0001) {
        // Stored entries have two equal sizes, so both overflow together and the offset follows 16
        // bytes in. If only the offset overflowed, value has not moved and the offset comes first.
        if (size == 0xFFFFFFFF) size = ReadLE(zip, value, 8), value += 16;  // both sizes
        if (offset == 0xFFFFFFFF) offset = ReadLE(zip, value, 8);
      }
      field += 4 + length;
    }
    if (ReadLE(zip, offset, 4) != 0x04034b50) throw std::runtime_error("zip: bad local header");
    // The local header has its own name and extra lengths, and its extra field may differ from the
    // directory's. With offset 0, a 12-byte name and no extra field, data starts at 42.
    const size_t data = offset + 30 + ReadLE(zip, offset + 26, 2) + ReadLE(zip, offset + 28, 2);
    if (data + size > zip.size()) throw std::runtime_error("zip: entry past the end");
    std::string content = zip.substr(data, size);
    // crc32_z takes a size_t length, so entries over 4 GiB are checked in full.
    const uint32_t actual = static_cast<uint32_t>(
        crc32_z(0, reinterpret_cast<const Bytef*>(content.data()), content.size()));
    if (actual != crc) throw std::runtime_error("zip: CRC mismatch in " + name);
    // For a repeated name emplace keeps the first entry, leaving the map smaller than count.
    entries.emplace(std::move(name), std::move(content));
    at += 46 + nameLength + extraLength + commentLength;
  }
  return entries;
}

}  // namespace vistrelle::testing
