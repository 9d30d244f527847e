/*
 * Streams a .zip strictly forwards, never going back to fill in a header. Each entry is sent as
 * begin, any number of data calls, then end, while its checksum, size and offset gather in
 * entries_. All output passes through put, whose running offset_ supplies the positions that
 * Finish writes into the central directory. ExportToZip lets ExportArchive drive the sink and
 * calls Finish only after success.
 */
#include "archive/zip_export.hpp"

#include <zlib.h>

#include <ctime>
#include <fstream>

namespace vistrelle::archive {

namespace {

constexpr uint16_t kVersion = 45;            // ZIP64
constexpr uint16_t kFlags = 0x0808;          // data descriptor follows; names are UTF-8
constexpr uint32_t kUnknown32 = 0xFFFFFFFF;  // "see the ZIP64 field"
constexpr size_t kBufferBytes = 64 * 1024;

// Appends the low `bytes` bytes of value, lowest first: 0x04034b50 in 4 bytes becomes 50 4B 03 04.
void le(std::string& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace

ZipExportSink::ZipExportSink(std::function<bool(std::string_view)> send, Clock::time_point now)
    : send_(std::move(send)) {
  const std::time_t t = Clock::to_time_t(now);
  std::tm local{};
  localtime_r(&t, &local);
  // DOS time counts seconds in twos, and DOS years start at 1980: 13:45:30 packs to 13<<11 | 45<<5
  // | 15 = 28079.
  dosTime_ =
      static_cast<uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
  dosDate_ = static_cast<uint16_t>(((local.tm_year - 80) << 9) | ((local.tm_mon + 1) << 5) |
                                   local.tm_mday);
}

bool ZipExportSink::put(std::string_view bytes) {
  offset_ += bytes.size();
  return send_(bytes);
}

bool ZipExportSink::begin(std::string name) {
  Entry entry;
  entry.name = std::move(name);
  // Taken before the header is sent, so it points at the header's first byte.
  entry.offset = offset_;
  std::string header;
  le(header, 0x04034b50, 4);
  le(header, kVersion, 2);
  le(header, kFlags, 2);
  le(header, 0, 2);  // stored
  le(header, dosTime_, 2);
  le(header, dosDate_, 2);
  le(header, 0, 4);  // checksum and sizes come in the data descriptor
  le(header, kUnknown32, 4);
  le(header, kUnknown32, 4);
  le(header, entry.name.size(), 2);
  // Extra field length: 2 bytes of id, 2 of length and two 8-byte sizes.
  le(header, 20, 2);
  header += entry.name;
  le(header, 0x0001, 2);  // ZIP64 field: the descriptor's sizes are 8 bytes long
  le(header, 16, 2);
  le(header, 0, 8);
  le(header, 0, 8);
  entries_.push_back(std::move(entry));
  return put(header);
}

bool ZipExportSink::data(std::string_view bytes) {
  Entry& entry = entries_.back();
  // Continues from the previous piece's checksum, so the split into pieces does not affect the
  // result.
  entry.crc = static_cast<uint32_t>(
      crc32_z(entry.crc, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
  entry.size += bytes.size();
  return put(bytes);
}

bool ZipExportSink::end() {
  const Entry& entry = entries_.back();
  std::string descriptor;
  le(descriptor, 0x08074b50, 4);
  le(descriptor, entry.crc, 4);
  le(descriptor, entry.size, 8);
  // Packed and unpacked size are the same number, as entries are stored.
  le(descriptor, entry.size, 8);
  return put(descriptor);
}

bool ZipExportSink::BeginJson() {
  return begin(std::string(kArchiveJson));
}

bool ZipExportSink::Json(std::string_view piece) {
  pending_ += piece;
  // Two pieces of 40 KiB: the first is held, the second makes 80 KiB, sent as one write.
  if (pending_.size() < kBufferBytes) return true;
  bool ok = data(pending_);
  pending_.clear();
  return ok;
}

bool ZipExportSink::EndJson() {
  // The remainder must go out before end(), which writes the final size and checksum.
  bool ok = pending_.empty() || data(pending_);
  pending_.clear();
  pending_.shrink_to_fit();
  return ok && end();
}

bool ZipExportSink::Image(const std::string& illustID, const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  // Tested before begin, so a file that cannot be opened leaves no entry in the stream.
  if (!in) return false;
  if (!begin(illustID + ".webp")) return false;
  std::string buffer(kBufferBytes, '\0');
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const auto got = static_cast<size_t>(in.gcount());
    // The last read usually fails for being short yet still delivers bytes: 150 KiB arrives as 64,
    // 64 and 22.
    if (got > 0 && !data(std::string_view(buffer.data(), got))) return false;
  }
  // Only reaching the end of the file counts as success; a read error also ends the loop.
  return in.eof() && end();
}

bool ZipExportSink::Finish() {
  const uint64_t directoryOffset = offset_;
  std::string block;
  for (const Entry& entry : entries_) {
    le(block, 0x02014b50, 4);
    le(block, kVersion, 2);
    le(block, kVersion, 2);
    le(block, kFlags, 2);
    le(block, 0, 2);
    le(block, dosTime_, 2);
    le(block, dosDate_, 2);
    le(block, entry.crc, 4);
    le(block, kUnknown32, 4);
    le(block, kUnknown32, 4);
    le(block, entry.name.size(), 2);
    // Four bytes longer than the 24 of values below: the header offset joins the two sizes here.
    le(block, 28, 2);
    le(block, 0, 2);  // comment
    le(block, 0, 2);  // disk
    le(block, 0, 2);  // internal attributes
    le(block, 0, 4);  // external attributes
    le(block, kUnknown32, 4);
    block += entry.name;
    le(block, 0x0001, 2);
    le(block, 24, 2);
    le(block, entry.size, 8);
    le(block, entry.size, 8);
    le(block, entry.offset, 8);
    if (block.size() >= kBufferBytes) {
      if (!put(block)) return false;
      block.clear();
    }
  }
  if (!put(block)) return false;
  const uint64_t directorySize = offset_ - directoryOffset;
  // Where the ZIP64 end record will start; saved before the tail is sent, for the locator.
  const uint64_t endOffset = offset_;
  std::string tail;
  le(tail, 0x06064b50, 4);  // ZIP64 end of central directory
  // Bytes of this record after this field: 2+2+4+4 and four 8-byte values.
  le(tail, 44, 8);
  le(tail, kVersion, 2);
  le(tail, kVersion, 2);
  le(tail, 0, 4);
  le(tail, 0, 4);
  le(tail, entries_.size(), 8);
  le(tail, entries_.size(), 8);
  le(tail, directorySize, 8);
  le(tail, directoryOffset, 8);
  le(tail, 0x07064b50, 4);  // its locator
  le(tail, 0, 4);
  le(tail, endOffset, 8);
  le(tail, 1, 4);
  le(tail, 0x06054b50, 4);  // the classic end record, pointing to the ZIP64 one
  le(tail, 0, 2);
  le(tail, 0, 2);
  // Filled-up counts, size and offset send the reader to the ZIP64 record for the real values.
  le(tail, 0xFFFF, 2);
  le(tail, 0xFFFF, 2);
  le(tail, kUnknown32, 4);
  le(tail, kUnknown32, 4);
  le(tail, 0, 2);
  return put(tail);
}

std::expected<ExportInfo, std::string> ExportToZip(
    const app::DataLayout& data, const std::function<bool(std::string_view)>& send,
    Clock::time_point now, store::Client& client, const app::Context& ctx) {
  ZipExportSink sink(send, now);
  auto exported = ExportArchive(data, sink, client, ctx);
  if (exported && !sink.Finish()) return std::unexpected("the download was interrupted");
  return exported;
}

}  // namespace vistrelle::archive
