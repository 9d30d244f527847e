// The platform layer on Windows: the same functions as on Linux, through the Win32 API. Text
// crosses the API as UTF-16; the program's own text is UTF-8.

#include <windows.h>
// after windows.h, which they need
#include <bcrypt.h>
#include <objbase.h>
#include <shellapi.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "app/context.hpp"
#include "app/detached_thread.hpp"
#include "app/platform_console.hpp"
#include "app/platform_crypto.hpp"
#include "app/platform_files.hpp"
#include "app/platform_memory.hpp"
#include "app/platform_process.hpp"
#include "app/platform_time.hpp"
#include "app/standard_error.hpp"

namespace vistrelle::app {
namespace {

std::wstring wide(std::string_view text) {
  if (text.empty()) return {};
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

std::string utf8(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

// The system's description of the last error, as UTF-8 without the trailing line break.
std::string lastErrorText() {
  const DWORD code = GetLastError();
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text(buffer, length);
  LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
    text.pop_back();
  }
  return text.empty() ? "error " + std::to_string(code) : utf8(text);
}

// The errno value the callers know for the last error.
int lastErrno() {
  switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    default:
      return EIO;
  }
}

// 100-nanosecond intervals from 1601-01-01 to 1970-01-01.
constexpr int64_t kUnixEpochInFileTime = 116444736000000000;

FileFacts factsOf(DWORD attributes, DWORD sizeHigh, DWORD sizeLow, const FILETIME& written) {
  FileFacts facts;
  facts.size = (static_cast<uint64_t>(sizeHigh) << 32) | sizeLow;
  const int64_t ticks = ((static_cast<int64_t>(written.dwHighDateTime) << 32) |
                         static_cast<int64_t>(written.dwLowDateTime)) -
                        kUnixEpochInFileTime;
  facts.modifiedUnixSeconds = ticks / 10'000'000;
  facts.modifiedNanoseconds = static_cast<uint32_t>(ticks % 10'000'000) * 100;
  facts.directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  facts.regular = !facts.directory && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 &&
                  (attributes & FILE_ATTRIBUTE_DEVICE) == 0;
  return facts;
}

Context* interruptContext = nullptr;
std::mutex releaseMutex;
HANDLE releasedEvent = nullptr;

// Runs on a thread of its own that the system starts for each console event.
BOOL WINAPI onConsoleEvent(DWORD event) {
  if (interruptContext) interruptContext->Cancel();
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;  // swallowed, as on Linux
  // The console is closing or the session ends: the system ends the process as soon as this
  // returns, so it waits (the system allows about five seconds) for the orderly shutdown.
  WaitForSingleObject(releasedEvent, 4500);
  return FALSE;
}

}  // namespace

void OpenBrowser(const std::string& url) {
  // ShellExecuteW may take a while to hand the URL over; the program never waits for it.
  std::thread([target = wide(url)] {
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    if (SUCCEEDED(com)) CoUninitialize();
  }).detach();
}

void ShowDesktopNotice(const std::string& caption, const std::string& text) {
  // Blocks the caller until it is closed; 0 means no window could be shown (no desktop).
  if (MessageBoxW(nullptr, wide(text).c_str(), wide(caption).c_str(),
                  MB_OK | MB_ICONERROR | MB_SETFOREGROUND | MB_TOPMOST) != 0) {
    return;
  }
  WriteStandardError(caption + ": " + text + "\n");
}

void CaptureInterrupt(Context& context) {
  releasedEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  interruptContext = &context;
  // A program started in a process group of its own begins with Ctrl+C turned off; here it is
  // the way to stop in order, so it is turned back on.
  SetConsoleCtrlHandler(nullptr, FALSE);
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

void EndProcess(int status) {
  // Not _Exit: the C runtime's exit flushes its streams while detaching, and waits for ever for
  // the lock of a stream whose writer was cut off in the middle of a write to a full pipe.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
  std::_Exit(status);  // not reached: the call does not return for the calling process
}

void ReleaseInterrupt() {
  std::lock_guard lock(releaseMutex);
  if (!interruptContext) return;
  SetConsoleCtrlHandler(onConsoleEvent, FALSE);
  interruptContext = nullptr;
  SetEvent(releasedEvent);
}

void StartDetachedThread(std::function<void()> work) {
  // Ctrl+C runs its handler on a thread of the system's own, whichever threads exist.
  std::thread(std::move(work)).detach();
}

void LowerThreadPriority() {
  // The lowest priority still runs whenever a core is idle.
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_LOWEST);
}

const bool kReuseListenAddress = false;

void IgnoreBrokenPipe() {}  // a send to a closed socket fails with WSAECONNRESET, no signal

void KeepReplyMemory() {}  // glibc's thresholds; nothing of the kind is set on Windows

void ReturnFreeMemory() {}  // nothing kept: see KeepReplyMemory

ReturningFreedMemory::ReturningFreedMemory() = default;
ReturningFreedMemory::~ReturningFreedMemory() = default;

void PrepareConsole() {
  SetConsoleOutputCP(CP_UTF8);
  SetConsoleCP(CP_UTF8);
  // The banner is coloured with escape sequences, which the console shows only when asked to.
  for (DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    HANDLE handle = GetStdHandle(which);
    DWORD mode = 0;
    if (handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode)) {
      SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    }
  }
}

LocalZone LocalZoneAt(int64_t unixSeconds) {
  const __time64_t secs = unixSeconds;
  std::tm local{};
  if (_localtime64_s(&local, &secs) != 0) return {};
  LocalZone zone;
  zone.offsetSeconds = static_cast<int32_t>(_mkgmtime64(&local) - secs);
  // Windows names zones ("Tokyo Standard Time") but has no abbreviations; the offset stands in
  // for the zone, except for the zones whose abbreviation is certain.
  DYNAMIC_TIME_ZONE_INFORMATION info{};
  if (GetDynamicTimeZoneInformation(&info) != TIME_ZONE_ID_INVALID) {
    const std::wstring_view key = info.TimeZoneKeyName;
    if (key == L"Tokyo Standard Time") zone.abbreviation = "JST";
    if (key == L"UTC") zone.abbreviation = "UTC";
  }
  return zone;
}

bool FillRandom(void* bytes, size_t size) {
  auto* out = static_cast<unsigned char*>(bytes);
  while (size > 0) {
    const ULONG piece = static_cast<ULONG>(std::min<size_t>(size, 1u << 30));
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, out, piece, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
      return false;
    }
    out += piece;
    size -= piece;
  }
  return true;
}

std::array<uint8_t, 20> SHA1Digest(std::string_view data) {
  static BCRYPT_ALG_HANDLE algorithm = [] {
    BCRYPT_ALG_HANDLE handle = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&handle, BCRYPT_SHA1_ALGORITHM, nullptr, 0))) {
      throw std::runtime_error("SHA-1 is not available from CNG");
    }
    return handle;
  }();
  BCRYPT_HASH_HANDLE hash = nullptr;
  std::array<uint8_t, 20> digest{};
  bool ok = BCRYPT_SUCCESS(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0));
  // BCryptHashData takes at most 4 GiB at a time.
  while (ok && !data.empty()) {
    const ULONG piece = static_cast<ULONG>(std::min<size_t>(data.size(), 1u << 30));
    ok = BCRYPT_SUCCESS(
        BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(data.data())), piece, 0));
    data.remove_prefix(piece);
  }
  ok = ok && BCRYPT_SUCCESS(BCryptFinishHash(hash, digest.data(), digest.size(), 0));
  if (hash) BCryptDestroyHash(hash);
  if (!ok) throw std::runtime_error("SHA-1 through CNG failed");
  return digest;
}

std::expected<void, std::string> WriteFileAtomically(const std::filesystem::path& target,
                                                     std::string temporaryTemplate,
                                                     const uint8_t* bytes, size_t size) {
  // The template's "XXXXXX" becomes six random letters and digits, as mkostemp(3) makes them.
  static constexpr char kSuffixCharacters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char random[6];
  if (!FillRandom(random, sizeof random))
    return std::unexpected("reading the random source failed");
  const size_t suffix = temporaryTemplate.size() - sizeof random;
  for (size_t i = 0; i < sizeof random; ++i) {
    temporaryTemplate[suffix + i] = kSuffixCharacters[random[i] % (sizeof kSuffixCharacters - 1)];
  }
  const std::filesystem::path temporary = PathFromUTF8(temporaryTemplate);
  const std::string& shownTemporary = temporaryTemplate;

  HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return std::unexpected("creating " + shownTemporary + ": " + lastErrorText());
  }
  std::expected<void, std::string> result;
  for (size_t written = 0; result && written < size;) {
    DWORD done = 0;
    const DWORD piece = static_cast<DWORD>(std::min<size_t>(size - written, 1u << 30));
    if (!WriteFile(file, bytes + written, piece, &done, nullptr)) {
      result = std::unexpected("writing " + shownTemporary + ": " + lastErrorText());
    }
    written += done;
  }
  if (result && !FlushFileBuffers(file)) {
    result = std::unexpected("flushing " + shownTemporary + ": " + lastErrorText());
  }
  CloseHandle(file);
  if (result && !MoveFileExW(temporary.c_str(), target.c_str(),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    result = std::unexpected("renaming to " + utf8(target.wstring()) + ": " + lastErrorText());
  }
  if (!result) DeleteFileW(temporary.c_str());
  return result;
}

// A directory needs nothing: NTFS writes its metadata through its own journal, and a directory
// cannot be opened for FlushFileBuffers without privileges a user lacks.
bool SyncToDisk(const std::filesystem::path& path) {
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) return true;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool flushed = FlushFileBuffers(file) != 0;
  CloseHandle(file);
  return flushed;
}

std::expected<void, int> CloneOrCopyFile(const std::filesystem::path& from,
                                         const std::filesystem::path& to) {
  // CopyFileW copies the attributes too: a read-only source would make a copy that cannot be
  // deleted without first clearing the mark, so the mark is cleared on the copy.
  if (!CopyFileW(from.c_str(), to.c_str(), TRUE)) return std::unexpected(lastErrno());
  const DWORD attributes = GetFileAttributesW(to.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
    SetFileAttributesW(to.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  }
  return {};
}

std::expected<FileFacts, int> StatPath(const std::filesystem::path& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
    return std::unexpected(lastErrno());
  }
  return factsOf(data.dwFileAttributes, data.nFileSizeHigh, data.nFileSizeLow,
                 data.ftLastWriteTime);
}

std::expected<InputFile, int> InputFile::Open(const std::filesystem::path& path) {
  // FILE_FLAG_OPEN_REPARSE_POINT opens a symbolic link itself instead of its target, and it is
  // then refused; others may rename or delete the file while it is read, as on Linux.
  HANDLE handle = CreateFileW(
      path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected(lastErrno());
  InputFile file(reinterpret_cast<std::intptr_t>(handle));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info)) return std::unexpected(lastErrno());
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return std::unexpected(ELOOP);
  return file;
}

InputFile::~InputFile() {
  if (handle_ != kClosed) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

std::expected<FileFacts, int> InputFile::Facts() const {
  HANDLE handle = reinterpret_cast<HANDLE>(handle_);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info)) return std::unexpected(lastErrno());
  FileFacts facts =
      factsOf(info.dwFileAttributes, info.nFileSizeHigh, info.nFileSizeLow, info.ftLastWriteTime);
  facts.regular = facts.regular && GetFileType(handle) == FILE_TYPE_DISK;
  facts.fileNumber = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return facts;
}

int64_t InputFile::ReadAt(char* out, size_t size, uint64_t offset) const {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD done = 0;
  const DWORD piece = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
  if (!ReadFile(reinterpret_cast<HANDLE>(handle_), out, piece, &done, &at)) {
    return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
  }
  return done;
}

// TransmitFile is limited to two transfers at a time on client editions of Windows, so files go
// out through the server's ordinary writes.
const bool InputFile::kZeroCopySend = false;

int64_t InputFile::SendTo(std::intptr_t, uint64_t, size_t) const {
  return -1;
}

}  // namespace vistrelle::app
