#pragma once

// Files: atomic writes, durability, copies, UTF-8 paths, facts, and files open for reading.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace vistrelle::app {

// Writes `size` bytes to `target` through a temporary file and a rename, so the name never shows a
// partly written file, not even after a crash. The temporary file's name is `temporaryTemplate`
// with its final "XXXXXX" replaced by random letters and digits.
std::expected<void, std::string> WriteFileAtomically(const std::filesystem::path& target,
                                                     std::string temporaryTemplate,
                                                     const uint8_t* bytes, size_t size);

// Makes a file's content, or the renames and removals of a directory's entries, durable: a step
// recorded as done after them is never found on disk without them after a power cut. False when
// it fails.
bool SyncToDisk(const std::filesystem::path& path);

// Copies the file `from` to `to`, which must not exist yet. Where the file system can, the copy
// shares the source's blocks (a reflink, copy-on-write: nothing is copied, and a later change to
// either file stays in that file), otherwise the data is copied. Unlike a hard link, the copy is a
// file of its own. A partly written `to` is removed; failures are errno values.
std::expected<void, int> CloneOrCopyFile(const std::filesystem::path& from,
                                         const std::filesystem::path& to);

// Paths to and from UTF-8 text; on Windows a plain string is read and written in the ANSI code
// page, which cannot hold every name.
inline std::filesystem::path PathFromUTF8(std::string_view text) {
  return std::u8string_view(reinterpret_cast<const char8_t*>(text.data()), text.size());
}

inline std::string PathToUTF8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// What the file server needs to know about a file.
struct FileFacts {
  uint64_t size = 0;
  int64_t modifiedUnixSeconds = 0;
  bool regular = false;
  bool directory = false;
  // What else tells a change apart: the fraction of the modification second, and the file's
  // number on its volume (an inode; 0 where StatPath cannot learn it without opening the file).
  uint32_t modifiedNanoseconds = 0;
  uint64_t fileNumber = 0;
};

// The facts of the file or directory at `path`; an errno value on failure.
std::expected<FileFacts, int> StatPath(const std::filesystem::path& path);

// A file open for reading. Failures are errno values (ENOENT, EACCES, ELOOP for a symbolic link).
class InputFile {
 public:
  // Opens `path` for reading; a symbolic link as the last component is never followed.
  static std::expected<InputFile, int> Open(const std::filesystem::path& path);
  InputFile(InputFile&& other) noexcept : handle_(std::exchange(other.handle_, kClosed)) {}
  InputFile& operator=(InputFile&&) = delete;
  InputFile(const InputFile&) = delete;
  ~InputFile();

  std::expected<FileFacts, int> Facts() const;
  // Reads up to `size` bytes at `offset`; the count read (0 at the end), -1 on failure.
  int64_t ReadAt(char* out, size_t size, uint64_t offset) const;

  // Whether SendTo can hand file pages to a socket without copying them through this process.
  static const bool kZeroCopySend;
  // Sends up to `size` bytes at `offset` to a non-blocking socket: the count sent, 0 when the
  // socket would block, -1 on failure (the file shrank or the peer left).
  int64_t SendTo(std::intptr_t socket, uint64_t offset, size_t size) const;

 private:
  static constexpr std::intptr_t kClosed = -1;
  explicit InputFile(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_;  // a descriptor, or a HANDLE on Windows
};

}  // namespace vistrelle::app
