#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace vistrelle::app {

// Opens a URL in the user's default browser without waiting for the browser.
void OpenBrowser(const std::string& url);

// A modal dialog (zenity, kdialog or xmessage) when a graphical session is present, blocking the
// caller until it is closed; otherwise the text on standard error.
void ShowDesktopNotice(const std::string& caption, const std::string& text);

class Context;

// Fires `context` at the first SIGINT or SIGTERM; later ones are swallowed until
// ReleaseInterrupt restores their default treatment. Call before any other thread starts, so that
// every thread inherits the blocked signal mask.
void CaptureInterrupt(Context& context);
void ReleaseInterrupt();

// Ends the process at once with `status`: no exit handlers, no stream flushed, other threads cut
// off wherever they are (one may be blocked writing to a full pipe, holding its stream's lock).
[[noreturn]] void EndProcess(int status);

// Gives the calling thread the lowest scheduling priority, for background work.
void LowerThreadPriority();

// "YYYY/MM/DD HH:MM:SS" in local time, the prefix of the program's log lines.
std::string LogTimestamp();

// Whether the listening socket sets SO_REUSEADDR. On Linux it only lets a restart bind while old
// connections linger in TIME_WAIT; on Windows it would let a second program take a port in use.
extern const bool kReuseListenAddress;

// Files go out with sendfile(2), which has no MSG_NOSIGNAL: a reader that leaves in the middle of
// a file must cost its connection an EPIPE, not the whole process a SIGPIPE. Windows has no such
// signal.
void IgnoreBrokenPipe();

// Lets the allocator keep the memory a large reply freed for the next one. By default glibc maps
// every buffer over a threshold (raised as large blocks are freed) afresh and returns freed memory
// at the top of an arena past twice that: the 20,000-tag list (4 MB of JSON, its rows before that)
// then faulted in most of its pages again on every request, half of its time. Buffers up to 8 MB
// now come from the arenas, which keep up to 32 MB free; larger ones (decoded pictures) are still
// mapped and returned at once.
void KeepReplyMemory();

// Gives the free memory the arenas keep (see KeepReplyMemory) back to the system. Called where a
// request is about to need far more memory than any reply: what earlier requests and its own
// freed buffers left in the arenas would otherwise sit on top of its peak.
void ReturnFreeMemory();

// While one lives (on any thread), memory freed at the top of an arena goes back to the system at
// once, as glibc does by default, instead of up to KeepReplyMemory's 32 MB staying with each
// arena. ReturnFreeMemory cannot do that for an arena's top, and every thread has an arena of its
// own: used around work whose memory is freed on threads this program does not run (libwebp's
// workers) or far from the thread that took it (a request body, read by an I/O thread).
class ReturningFreedMemory {
 public:
  ReturningFreedMemory();
  ~ReturningFreedMemory();
  ReturningFreedMemory(const ReturningFreedMemory&) = delete;
  ReturningFreedMemory& operator=(const ReturningFreedMemory&) = delete;
};

// Makes the console show UTF-8 text and colour sequences (the start-up lines are Japanese).
void PrepareConsole();

// The local zone at a moment: its offset east of UTC and its abbreviation (empty when the system
// has none).
struct LocalZone {
  int32_t offsetSeconds = 0;
  std::string abbreviation;
};
LocalZone LocalZoneAt(int64_t unixSeconds);

// Fills `size` bytes from the system's cryptographically secure random source; false when it
// cannot be read.
bool FillRandom(void* bytes, size_t size);

std::array<uint8_t, 20> SHA1Digest(std::string_view data);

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
