#pragma once

// An export written as a .zip stream: stored entries (WebP is compressed already), ZIP64 so any
// number of entries and any size fits, sizes and checksums in data descriptors so nothing has to
// be known before an entry is sent. Memory holds one read buffer and one short record per entry
// for the central directory.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive_transfer.hpp"

namespace vistrelle::archive {

class ZipExportSink : public ExportSink {
 public:
  // `send` takes the bytes of the .zip in order; false stops the export (the client left).
  explicit ZipExportSink(std::function<bool(std::string_view)> send, Clock::time_point now);

  bool BeginJson() override;
  bool Json(std::string_view piece) override;
  bool EndJson() override;
  bool Image(const std::string& illustID, const std::filesystem::path& file) override;
  // Writes the central directory; the stream is complete after it.
  bool Finish();

 private:
  struct Entry {
    std::string name;
    uint32_t crc = 0;
    uint64_t size = 0;
    uint64_t offset = 0;
  };
  bool begin(std::string name);
  bool data(std::string_view bytes);
  bool end();
  bool put(std::string_view bytes);

  std::function<bool(std::string_view)> send_;
  uint16_t dosTime_ = 0;
  uint16_t dosDate_ = 0;
  uint64_t offset_ = 0;
  std::vector<Entry> entries_;
  std::string pending_;  // archive.json pieces gathered into larger writes
};

// Exports the whole archive as a .zip through `send`. The caller holds the TransferRun.
std::expected<ExportInfo, std::string> ExportToZip(
    const app::DataLayout& data, const std::function<bool(std::string_view)>& send,
    Clock::time_point now, store::Client& client, const app::Context& ctx);

}  // namespace vistrelle::archive
