#pragma once

// Writes a plain .zip (no ZIP64) from entries given in memory, each of which may say something
// other than the truth about itself, so a test can hand the importer what other tools make and
// what a damaged or hostile file holds.

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vistrelle::testing {

struct ZipPart {
  ZipPart(std::string entryName, std::string content, uint16_t compression = 0)
      : name(std::move(entryName)), data(std::move(content)), method(compression) {}

  std::string name;
  std::string data;
  uint16_t method = 0;  // 0 stored, 8 deflated; any other number is written as it is, undeflated
  uint16_t flags = 0;
  std::optional<uint32_t> size;        // the uncompressed size recorded, when not the true one
  std::optional<uint32_t> packedSize;  // the compressed size recorded, when not the true one
  std::optional<uint32_t> crc;         // the checksum recorded, when not the true one
};

inline std::string Deflated(const std::string& data) {
  z_stream stream{};
  if (deflateInit2(&stream, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  std::string out(deflateBound(&stream, data.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  if (deflate(&stream, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// The .zip of `parts`. Its offsets count `leadingBytes` that the caller sends before it (as a
// self-extracting program precedes its .zip).
inline std::string WriteZip(const std::vector<ZipPart>& parts, uint64_t leadingBytes = 0) {
  auto le = [](std::string& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  };
  std::string zip, directory;
  for (const ZipPart& part : parts) {
    const std::string packed = part.method == 8 ? Deflated(part.data) : part.data;
    const auto crc = part.crc.value_or(static_cast<uint32_t>(
        crc32_z(0, reinterpret_cast<const Bytef*>(part.data.data()), part.data.size())));
    const auto size = part.size.value_or(static_cast<uint32_t>(part.data.size()));
    const auto packedSize = part.packedSize.value_or(static_cast<uint32_t>(packed.size()));
    const uint64_t offset = leadingBytes + zip.size();
    auto fields = [&](std::string& out) {
      le(out, 20, 2);  // version needed
      le(out, part.flags, 2);
      le(out, part.method, 2);
      le(out, 0, 4);  // time and date
      le(out, crc, 4);
      le(out, packedSize, 4);
      le(out, size, 4);
      le(out, part.name.size(), 2);
      le(out, 0, 2);  // extra field
    };
    le(zip, 0x04034b50, 4);
    fields(zip);
    zip += part.name + packed;
    le(directory, 0x02014b50, 4);
    le(directory, 20, 2);  // version made by
    fields(directory);
    le(directory, 0, 2);  // comment
    le(directory, 0, 2);  // disk
    le(directory, 0, 2);  // internal attributes
    le(directory, 0, 4);  // external attributes
    le(directory, offset, 4);
    directory += part.name;
  }
  const uint64_t directoryOffset = leadingBytes + zip.size();
  zip += directory;
  le(zip, 0x06054b50, 4);
  le(zip, 0, 4);  // disks
  le(zip, parts.size(), 2);
  le(zip, parts.size(), 2);
  le(zip, directory.size(), 4);
  le(zip, directoryOffset, 4);
  le(zip, 0, 2);  // comment
  return zip;
}

}  // namespace vistrelle::testing
