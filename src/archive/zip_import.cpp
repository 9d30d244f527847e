#include "archive/zip_import.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "archive/archive_transfer.hpp"  // kArchiveJson, kMaxArchiveJsonBytes
#include "utils/ids.hpp"

namespace fs = std::filesystem;

namespace vistrelle::archive {

namespace {

constexpr uint32_t kLocalHeader = 0x04034b50;
constexpr uint32_t kDirectoryEntry = 0x02014b50;
constexpr uint32_t kEndRecord = 0x06054b50;
constexpr uint32_t kZip64EndRecord = 0x06064b50;
constexpr uint32_t kZip64Locator = 0x07064b50;
constexpr uint16_t kZip64Field = 0x0001;
constexpr size_t kEndRecordBytes = 22;
constexpr size_t kMaxCommentBytes = 0xFFFF;
constexpr uint16_t kStored = 0;
constexpr uint16_t kDeflated = 8;
constexpr uint16_t kEncrypted = 0x0001;
constexpr size_t kBufferBytes = 256 * 1024;

// A WebP is a RIFF file, whose size field has 32 bits.
constexpr uint64_t kMaxImageBytes = (1ull << 32) + 8;
constexpr uint64_t kMaxDirectoryBytes = 256ull << 20;

constexpr std::string_view kCutShort = "the .zip is incomplete or is not a .zip";

uint64_t le(std::string_view bytes, size_t at, int count) {
  uint64_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = (value << 8) | static_cast<uint8_t>(bytes[at + i]);
  return value;
}

std::string entryFault(std::string_view name, std::string_view why) {
  return fmt::format("the .zip's entry \"{}\" {}", name, why);
}

// A name that could place a file outside the folder it is unpacked into (zip slip): a parent
// step, an absolute path, a Windows separator or drive letter, or a byte no file name holds.
bool unsafeName(std::string_view name) {
  if (name.empty() || name.front() == '/') return true;
  if (name.find_first_of(std::string_view("\\:\0", 3)) != std::string_view::npos) return true;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view part = name.substr(start, end - start);
    if (part == ".." || part == "." || (part.empty() && end != name.size())) return true;
    start = end + 1;
  }
  return false;
}

// Files a packing tool adds of its own accord, which hold nothing of the export.
bool packingLeftover(std::string_view name) {
  return name.starts_with("__MACOSX/") || name == ".DS_Store" || name.ends_with("/.DS_Store");
}

// One file of the .zip as its central directory records it.
struct Entry {
  std::string name;  // the file's name in the export: archive.json or <illust_id>.webp
  uint16_t method = 0;
  uint32_t crc = 0;
  uint64_t packedSize = 0;
  uint64_t size = 0;
  uint64_t headerOffset = 0;
  uint64_t dataOffset = 0;  // found from the local header
};

class ZipFile {
 public:
  explicit ZipFile(const fs::path& file) : in_(file, std::ios::binary) {
    std::error_code error;
    size_ = fs::file_size(file, error);
    if (error) in_.setstate(std::ios::failbit);
  }

  bool Ok() const { return static_cast<bool>(in_); }
  uint64_t Size() const { return size_; }

  // `count` bytes at `at`, or nullopt when they lie beyond the end.
  std::optional<std::string> Read(uint64_t at, size_t count) {
    if (at > size_ || count > size_ - at) return std::nullopt;
    std::string bytes(count, '\0');
    in_.clear();
    in_.seekg(static_cast<std::streamoff>(at));
    if (!in_.read(bytes.data(), static_cast<std::streamsize>(count))) return std::nullopt;
    return bytes;
  }

 private:
  std::ifstream in_;
  uint64_t size_ = 0;
};

struct Directory {
  uint64_t offset = 0;
  uint64_t size = 0;
  uint64_t entries = 0;
  uint64_t end = 0;  // where the records after the directory begin
};

// The end record sits in the last 22 bytes, or before a comment of up to 64 KiB.
std::expected<Directory, std::string> findDirectory(ZipFile& zip) {
  const uint64_t tailStart = zip.Size() > kEndRecordBytes + kMaxCommentBytes
                                 ? zip.Size() - kEndRecordBytes - kMaxCommentBytes
                                 : 0;
  auto tail = zip.Read(tailStart, static_cast<size_t>(zip.Size() - tailStart));
  if (!tail || tail->size() < kEndRecordBytes) return std::unexpected(std::string(kCutShort));
  for (size_t at = tail->size() - kEndRecordBytes + 1; at-- > 0;) {
    if (le(*tail, at, 4) != kEndRecord) continue;
    if (at + kEndRecordBytes + le(*tail, at + 20, 2) != tail->size()) continue;
    Directory directory{le(*tail, at + 16, 4), le(*tail, at + 12, 4), le(*tail, at + 10, 2),
                        tailStart + at};
    // A split .zip names another disk than the first.
    if (le(*tail, at + 4, 2) != 0 || le(*tail, at + 6, 2) != 0) {
      return std::unexpected("the .zip is split into parts, which this program does not read");
    }
    const bool zip64 = directory.entries == 0xFFFF || directory.size == 0xFFFFFFFF ||
                       directory.offset == 0xFFFFFFFF;
    if (zip64) {
      if (directory.end < 20) return std::unexpected(std::string(kCutShort));
      auto locator = zip.Read(directory.end - 20, 20);
      if (!locator || le(*locator, 0, 4) != kZip64Locator) {
        return std::unexpected(std::string(kCutShort));
      }
      const uint64_t recordAt = le(*locator, 8, 8);
      auto record = zip.Read(recordAt, 56);
      if (!record || le(*record, 0, 4) != kZip64EndRecord || recordAt > directory.end - 20) {
        return std::unexpected(std::string(kCutShort));
      }
      directory = {le(*record, 48, 8), le(*record, 40, 8), le(*record, 32, 8), recordAt};
    }
    if (directory.offset > directory.end || directory.size != directory.end - directory.offset) {
      return std::unexpected(std::string(kCutShort));
    }
    return directory;
  }
  return std::unexpected(std::string(kCutShort));
}

// The file an entry stands for in the export, checked; empty for an entry that holds nothing of
// it (a folder, a packing tool's own file). A .zip packed again by hand usually holds the export
// under one folder: `prefix` is that folder, taken from the first file.
std::expected<std::string, std::string> exportName(const std::string& name,
                                                   std::optional<std::string>& prefix) {
  if (unsafeName(name))
    return std::unexpected(entryFault(name, "names a place outside the export"));
  if (packingLeftover(name)) return std::string();
  const size_t slash = name.rfind('/');
  if (slash == name.size() - 1) {
    // A folder: only the one the export may sit in.
    if (name.find('/') != slash)
      return std::unexpected(entryFault(name, "is not part of an export"));
    return std::string();
  }
  const std::string folder = slash == std::string::npos ? "" : name.substr(0, slash + 1);
  const std::string file = name.substr(folder.size());
  const bool known = file == kArchiveJson || (file.ends_with(".webp") &&
                                              utils::IsPublicID(file.substr(0, file.size() - 5)));
  if (!prefix) prefix = folder;
  const bool oneFolderDeep = folder.find('/') == slash || folder.empty();
  if (!known || !oneFolderDeep || *prefix != folder) {
    return std::unexpected(entryFault(name, "is not part of an export"));
  }
  return file;
}

// Reads the central directory: the export's files, each with its data found and checked to lie
// inside the .zip, apart from every other entry's.
std::expected<std::vector<Entry>, std::string> readEntries(ZipFile& zip,
                                                           const Directory& directory) {
  // Some 100 bytes an entry: millions of entries, more than an export of a million pictures.
  if (directory.size > kMaxDirectoryBytes) {
    return std::unexpected("the .zip holds more entries than an export can");
  }
  auto records = zip.Read(directory.offset, static_cast<size_t>(directory.size));
  if (!records) return std::unexpected(std::string(kCutShort));
  std::vector<Entry> entries;
  std::unordered_set<std::string> names;
  std::optional<std::string> prefix;
  size_t at = 0;
  for (uint64_t i = 0; i < directory.entries; ++i) {
    if (at + 46 > records->size() || le(*records, at, 4) != kDirectoryEntry) {
      return std::unexpected(std::string(kCutShort));
    }
    const size_t nameBytes = le(*records, at + 28, 2);
    const size_t extraBytes = le(*records, at + 30, 2);
    const size_t commentBytes = le(*records, at + 32, 2);
    if (at + 46 + nameBytes + extraBytes + commentBytes > records->size()) {
      return std::unexpected(std::string(kCutShort));
    }
    const std::string fullName = records->substr(at + 46, nameBytes);
    Entry entry;
    const auto flags = static_cast<uint16_t>(le(*records, at + 8, 2));
    entry.method = static_cast<uint16_t>(le(*records, at + 10, 2));
    entry.crc = static_cast<uint32_t>(le(*records, at + 16, 4));
    entry.packedSize = le(*records, at + 20, 4);
    entry.size = le(*records, at + 24, 4);
    entry.headerOffset = le(*records, at + 42, 4);
    // The ZIP64 field holds, in this order, whichever of the sizes and the offset did not fit.
    for (size_t field = at + 46 + nameBytes; field + 4 <= at + 46 + nameBytes + extraBytes;) {
      const size_t length = le(*records, field + 2, 2);
      size_t value = field + 4;
      const size_t fieldEnd = value + length;
      if (fieldEnd > at + 46 + nameBytes + extraBytes)
        return std::unexpected(std::string(kCutShort));
      if (le(*records, field, 2) == kZip64Field) {
        for (uint64_t* wide : {&entry.size, &entry.packedSize, &entry.headerOffset}) {
          if (*wide != 0xFFFFFFFF) continue;
          if (value + 8 > fieldEnd) return std::unexpected(std::string(kCutShort));
          *wide = le(*records, value, 8);
          value += 8;
        }
      }
      field = fieldEnd;
    }
    at += 46 + nameBytes + extraBytes + commentBytes;

    auto name = exportName(fullName, prefix);
    if (!name) return std::unexpected(name.error());
    if (name->empty()) continue;
    if (!names.insert(*name).second) return std::unexpected(entryFault(fullName, "is there twice"));
    if (flags & kEncrypted) {
      return std::unexpected(entryFault(fullName, "is encrypted"));
    }
    if (entry.method != kStored && entry.method != kDeflated) {
      return std::unexpected(
          entryFault(fullName, "is compressed by a method this program does not read"));
    }
    const uint64_t limit = *name == kArchiveJson ? kMaxArchiveJsonBytes : kMaxImageBytes;
    if (entry.size > limit || (entry.method == kStored && entry.packedSize != entry.size)) {
      return std::unexpected(entryFault(fullName, "has sizes that do not match its data"));
    }
    auto local = zip.Read(entry.headerOffset, 30);
    if (!local || le(*local, 0, 4) != kLocalHeader) return std::unexpected(std::string(kCutShort));
    const uint64_t localName = entry.headerOffset + 30;
    entry.dataOffset = localName + le(*local, 26, 2) + le(*local, 28, 2);
    if (zip.Read(localName, le(*local, 26, 2)) != fullName) {
      return std::unexpected(entryFault(fullName, "has another name in its own header"));
    }
    if (entry.dataOffset > directory.offset ||
        entry.packedSize > directory.offset - entry.dataOffset) {
      return std::unexpected(entryFault(fullName, "has sizes that do not match its data"));
    }
    entry.name = std::move(*name);
    entries.push_back(std::move(entry));
  }
  // Entries sharing their data (a "zip bomb" that unpacks one piece many times) are not an
  // export's.
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.headerOffset < b.headerOffset; });
  for (size_t i = 1; i < entries.size(); ++i) {
    if (entries[i].headerOffset < entries[i - 1].dataOffset + entries[i - 1].packedSize) {
      return std::unexpected(entryFault(entries[i].name, "overlaps another entry"));
    }
  }
  return entries;
}

// Copies or inflates one entry's data into `target`, checking that its size and checksum are the
// recorded ones.
std::expected<void, std::string> unpackEntry(ZipFile& zip, const Entry& entry,
                                             const fs::path& target) {
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  if (!out) return std::unexpected("cannot write " + target.string());
  const auto lies = [&] {
    return std::unexpected(entryFault(entry.name, "has sizes that do not match its data"));
  };
  // More bytes than recorded is a lie of the entry; a failed write is the disk's.
  const auto putFailed = [&] {
    return out ? lies() : std::unexpected("cannot write " + target.string());
  };
  z_stream inflater{};
  if (entry.method == kDeflated && inflateInit2(&inflater, -MAX_WBITS) != Z_OK) {
    return std::unexpected("cannot start to inflate " + entry.name);
  }
  struct EndInflate {
    z_stream* stream;
    bool used;
    ~EndInflate() {
      if (used) inflateEnd(stream);
    }
  } endInflate{&inflater, entry.method == kDeflated};
  std::vector<char> output(kBufferBytes);
  uint64_t written = 0;
  uint32_t crc = 0;
  bool ended = entry.method == kStored;
  auto put = [&](const char* data, size_t count) {
    written += count;
    crc = static_cast<uint32_t>(crc32_z(crc, reinterpret_cast<const Bytef*>(data), count));
    out.write(data, static_cast<std::streamsize>(count));
    return written <= entry.size && static_cast<bool>(out);
  };
  for (uint64_t done = 0; done < entry.packedSize;) {
    const size_t piece =
        static_cast<size_t>(std::min<uint64_t>(kBufferBytes, entry.packedSize - done));
    auto input = zip.Read(entry.dataOffset + done, piece);
    if (!input) return std::unexpected(std::string(kCutShort));
    done += piece;
    if (entry.method == kStored) {
      if (!put(input->data(), input->size())) return putFailed();
      continue;
    }
    if (ended) return lies();  // data beyond the end of the deflated stream
    inflater.next_in = reinterpret_cast<Bytef*>(input->data());
    inflater.avail_in = static_cast<uInt>(input->size());
    while (inflater.avail_in > 0 && !ended) {
      inflater.next_out = reinterpret_cast<Bytef*>(output.data());
      inflater.avail_out = static_cast<uInt>(output.size());
      const int rc = inflate(&inflater, Z_NO_FLUSH);
      if (rc != Z_OK && rc != Z_STREAM_END)
        return std::unexpected(entryFault(entry.name, "is damaged"));
      ended = rc == Z_STREAM_END;
      if (!put(output.data(), output.size() - inflater.avail_out)) return putFailed();
    }
    if (ended && inflater.avail_in > 0) return lies();
  }
  if (!ended || written != entry.size) return lies();
  if (crc != entry.crc)
    return std::unexpected(entryFault(entry.name, "is damaged: its checksum does not match"));
  out.close();
  if (!out) return std::unexpected("cannot write " + target.string());
  return {};
}

}  // namespace

std::expected<void, std::string> UnpackExportZip(
    const fs::path& zipFile, const fs::path& folder,
    const std::function<void(int64_t done, int64_t total)>& unpacked, const app::Context& ctx) {
  ZipFile zip(zipFile);
  if (!zip.Ok()) return std::unexpected("the uploaded .zip cannot be read");
  auto directory = findDirectory(zip);
  if (!directory) return std::unexpected(directory.error());
  auto entries = readEntries(zip, *directory);
  if (!entries) return std::unexpected(entries.error());
  int64_t done = 0;
  for (const Entry& entry : *entries) {
    if (ctx.Cancelled()) return std::unexpected("cancelled");
    if (auto done = unpackEntry(zip, entry, folder / entry.name); !done) return done;
    unpacked(++done, static_cast<int64_t>(entries->size()));
  }
  return {};
}

}  // namespace vistrelle::archive
