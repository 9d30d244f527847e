#include "app/platform_console.hpp"
#include "app/platform_crypto.hpp"
#include "app/platform_files.hpp"
#include "app/platform_memory.hpp"
#include "app/platform_process.hpp"
#include "app/platform_time.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <malloc.h>
#include <openssl/evp.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "app/context.hpp"
#include "app/detached_thread.hpp"
#include "app/standard_error.hpp"

extern char** environ;

namespace vistrelle::app {
namespace {

// Starts a program without a shell, so nothing in its arguments is ever interpreted. It starts
// with no signal blocked and every signal at its default: the mask this program keeps for its
// interrupt thread (and whatever its own parent ignored) would make a browser it starts deaf to
// Ctrl+C and SIGTERM.
pid_t spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const int failed = posix_spawnp(&pid, argv[0], nullptr, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  return failed ? -1 : pid;
}

bool onPath(const char* program) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::string dirs = path;
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = dirs.substr(start, end - start) + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

sigset_t interruptSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

FileFacts factsOf(const struct stat& st) {
  return {static_cast<uint64_t>(st.st_size),
          st.st_mtim.tv_sec,
          S_ISREG(st.st_mode),
          S_ISDIR(st.st_mode),
          static_cast<uint32_t>(st.st_mtim.tv_nsec),
          static_cast<uint64_t>(st.st_ino)};
}

std::string errnoText(std::string_view what) {
  return std::string(what) + ": " + std::strerror(errno);
}

std::thread interruptThread;
std::atomic<bool> interruptReleased{false};

}  // namespace

void OpenBrowser(const std::string& url) {
  pid_t pid = spawn({"xdg-open", url});
  if (pid > 0) {
    // Reap it in the background: the program never waits for the browser.
    std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
  }
}

void ShowDesktopNotice(const std::string& caption, const std::string& text) {
  const bool graphical = std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY");
  std::vector<std::string> command;
  if (graphical) {
    if (onPath("zenity")) {
      command = {"zenity", "--error", "--no-markup", "--title=" + caption, "--text=" + text};
    } else if (onPath("kdialog")) {
      command = {"kdialog", "--title", caption, "--error", text};
    } else if (onPath("xmessage")) {
      command = {"xmessage", "-center", "-title", caption, text};
    }
  }
  if (!command.empty()) {
    pid_t pid = spawn(command);
    if (pid > 0) {
      waitpid(pid, nullptr, 0);
      return;
    }
  }
  WriteStandardError(caption + ": " + text + "\n");
}

void CaptureInterrupt(Context& context) {
  // sigwait takes only blocked signals; SIGUSR2 is the wake-up sent by ReleaseInterrupt.
  sigset_t waitSet = interruptSignals();
  sigaddset(&waitSet, SIGUSR2);
  pthread_sigmask(SIG_BLOCK, &waitSet, nullptr);
  interruptThread = std::thread([&context, waitSet] {
    while (true) {
      int signal = 0;
      if (sigwait(&waitSet, &signal) != 0) continue;
      if (interruptReleased.load()) return;
      if (signal != SIGUSR2) context.Cancel();
    }
  });
}

void EndProcess(int status) {
  std::_Exit(status);
}

void ReleaseInterrupt() {
  if (!interruptThread.joinable()) return;
  interruptReleased.store(true);
  pthread_kill(interruptThread.native_handle(), SIGUSR2);
  interruptThread.join();
  sigset_t set = interruptSignals();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void StartDetachedThread(std::function<void()> work) {
  // A new thread starts with its creator's signal mask.
  sigset_t blocked = interruptSignals();
  sigaddset(&blocked, SIGUSR2);
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  std::thread(std::move(work)).detach();
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void LowerThreadPriority() {
  // Linux keeps a nice value per thread; the lowest priority still runs whenever a core is idle.
  (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 19);
}

const bool kReuseListenAddress = true;

void IgnoreBrokenPipe() {
  ::signal(SIGPIPE, SIG_IGN);
}

namespace {

constexpr int kKeptTrimThreshold = 32 << 20;
constexpr int kDefaultTrimThreshold = 128 << 10;  // glibc's own, before it adjusts it

std::mutex returningMutex;
int returningScopes = 0;  // ReturningFreedMemory objects alive

}  // namespace

void KeepReplyMemory() {
  // Setting either threshold also ends glibc's own adjustment of both.
  ::mallopt(M_MMAP_THRESHOLD, 8 << 20);
  ::mallopt(M_TRIM_THRESHOLD, kKeptTrimThreshold);
}

void ReturnFreeMemory() {
  ::malloc_trim(0);
}

// The threshold is read by every free, on every thread: glibc keeps one for all arenas.
ReturningFreedMemory::ReturningFreedMemory() {
  std::lock_guard lock(returningMutex);
  if (returningScopes++ == 0) ::mallopt(M_TRIM_THRESHOLD, kDefaultTrimThreshold);
}

ReturningFreedMemory::~ReturningFreedMemory() {
  std::lock_guard lock(returningMutex);
  if (--returningScopes == 0) ::mallopt(M_TRIM_THRESHOLD, kKeptTrimThreshold);
}

void PrepareConsole() {}  // terminals here take UTF-8 and colour sequences as they are

LocalZone LocalZoneAt(int64_t unixSeconds) {
  const time_t secs = static_cast<time_t>(unixSeconds);
  std::tm tm{};
  localtime_r(&secs, &tm);
  return {static_cast<int32_t>(tm.tm_gmtoff), tm.tm_zone != nullptr ? tm.tm_zone : ""};
}

bool FillRandom(void* bytes, size_t size) {
  auto* out = static_cast<unsigned char*>(bytes);
  size_t filled = 0;
  while (filled < size) {
    const ssize_t got = getrandom(out + filled, size - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    filled += static_cast<size_t>(got);
  }
  return true;
}

std::array<uint8_t, 20> SHA1Digest(std::string_view data) {
  std::array<uint8_t, 20> digest{};
  unsigned int length = 0;
  // Fails only when libcrypto itself is broken (no SHA-1 in the default provider).
  if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha1(), nullptr) != 1 ||
      length != digest.size()) {
    throw std::runtime_error("SHA-1 is not available from libcrypto");
  }
  return digest;
}

std::expected<void, std::string> WriteFileAtomically(const std::filesystem::path& target,
                                                     std::string temporary, const uint8_t* bytes,
                                                     size_t size) {
  const int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(errnoText("creating " + temporary));

  std::expected<void, std::string> result;
  if (fchmod(fd, 0644) != 0) result = std::unexpected(errnoText("fchmod"));
  for (size_t written = 0; result && written < size;) {
    const ssize_t n = write(fd, bytes + written, size - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      result = std::unexpected(errnoText("writing " + temporary));
    else
      written += static_cast<size_t>(n);
  }
  if (result && fsync(fd) != 0) result = std::unexpected(errnoText("fsync"));
  if (close(fd) != 0 && result) result = std::unexpected(errnoText("closing " + temporary));
  if (result && std::rename(temporary.c_str(), target.c_str()) != 0) {
    result = std::unexpected(errnoText("renaming to " + target.string()));
  }
  if (!result) unlink(temporary.c_str());
  return result;
}

bool SyncToDisk(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = fsync(fd) == 0;
  ::close(fd);
  return synced;
}

namespace {

// Copies what is left from `in`'s offset `at` on, in the kernel where it can (copy_file_range(2)
// may clone on its own, and works within one file system and, since Linux 5.19, across them),
// through a buffer otherwise.
int copyRest(int in, int out, off_t at) {
  bool kernelCopy = true;
  std::vector<char> buffer;
  while (true) {
    if (kernelCopy) {
      off_t outAt = at;
      const ssize_t n = ::copy_file_range(in, &at, out, &outAt, size_t(1) << 30, 0);
      if (n == 0) return 0;
      if (n > 0) continue;
      if (errno == EINTR) continue;
      // Older kernels, other file systems, special files: the same bytes the ordinary way.
      if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) {
        return errno;
      }
      kernelCopy = false;
      buffer.resize(1 << 20);
    }
    const ssize_t n = ::pread(in, buffer.data(), buffer.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return 0;
    for (ssize_t written = 0; written < n;) {
      const ssize_t w =
          ::pwrite(out, buffer.data() + written, static_cast<size_t>(n - written), at + written);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return errno;
      written += w;
    }
    at += n;
  }
}

}  // namespace

std::expected<void, int> CloneOrCopyFile(const std::filesystem::path& from,
                                         const std::filesystem::path& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return std::unexpected(errno);
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (out < 0) {
    const int error = errno;
    ::close(in);
    return std::unexpected(error);
  }
  // FICLONE: the whole file as a reflink (Btrfs, XFS, bcachefs...); refused elsewhere.
  int error = ::ioctl(out, FICLONE, in) == 0 ? 0 : copyRest(in, out, 0);
  ::close(in);
  if (::close(out) != 0 && error == 0) error = errno;
  if (error != 0) {
    ::unlink(to.c_str());
    return std::unexpected(error);
  }
  return {};
}

std::expected<FileFacts, int> StatPath(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(errno);
  return factsOf(st);
}

std::expected<InputFile, int> InputFile::Open(const std::filesystem::path& path) {
  // O_NOFOLLOW: a symbolic link is not followed anywhere; O_NONBLOCK: opening a FIFO must not hang.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::unexpected(errno);
  return InputFile(fd);
}

InputFile::~InputFile() {
  if (handle_ != kClosed) ::close(static_cast<int>(handle_));
}

std::expected<FileFacts, int> InputFile::Facts() const {
  struct stat st {};
  if (::fstat(static_cast<int>(handle_), &st) != 0) return std::unexpected(errno);
  return factsOf(st);
}

int64_t InputFile::ReadAt(char* out, size_t size, uint64_t offset) const {
  while (true) {
    const ssize_t n = ::pread(static_cast<int>(handle_), out, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

// sendfile(2): the kernel copies the file from the page cache to the socket.
const bool InputFile::kZeroCopySend = true;

int64_t InputFile::SendTo(std::intptr_t socket, uint64_t offset, size_t size) const {
  off_t at = static_cast<off_t>(offset);
  while (true) {
    const ssize_t n = ::sendfile(static_cast<int>(socket), static_cast<int>(handle_), &at, size);
    if (n > 0) return n;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    return -1;
  }
}

}  // namespace vistrelle::app
