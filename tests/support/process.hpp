#pragma once

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include <csignal>
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

namespace vistrelle::testing {

// What a child wrote to its standard output and standard error, filled by a reader thread for as
// long as the child writes: a pipe read only while a test waits for a line fills up after 64 KiB,
// and then the child's next write blocks it for ever.
class ChildOutput {
 public:
  enum Stream { kOut, kErr };

  void Append(Stream stream, const char* data, size_t size) {
    std::lock_guard lock(mutex_);
    std::string& text = stream == kOut ? out_ : err_;
#ifdef _WIN32
    // The program's text lines end in CRLF there; the tests compare them as lines. A CR at the end
    // of the previous read may pair with an LF at the start of this one.
    const size_t from = text.empty() ? 0 : text.size() - 1;
    text.append(data, size);
    for (size_t at = text.find("\r\n", from); at != std::string::npos; at = text.find("\r\n", at)) {
      text.erase(at, 1);
    }
#else
    text.append(data, size);
#endif
    arrived_.notify_all();
  }

  void End(Stream stream) {
    std::lock_guard lock(mutex_);
    (stream == kOut ? outEnded_ : errEnded_) = true;
    arrived_.notify_all();
  }

  // Waits until the stream holds `text`, the stream has ended or the time is up; whether it holds
  // the text.
  bool WaitFor(Stream stream, const std::string& text, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    const std::string& buffer = stream == kOut ? out_ : err_;
    const bool& ended = stream == kOut ? outEnded_ : errEnded_;
    arrived_.wait_for(lock, timeout,
                      [&] { return buffer.find(text) != std::string::npos || ended; });
    return buffer.find(text) != std::string::npos;
  }

  // Waits until both streams have ended (the child and everything that inherited its pipes have
  // gone), standard error only if it is being read.
  void WaitForEnd(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, timeout, [&] { return outEnded_ && (errEnded_ || !readingError_); });
  }

  std::string Text(Stream stream) const {
    std::lock_guard lock(mutex_);
    return stream == kOut ? out_ : err_;
  }

  bool ReadingError() const {
    std::lock_guard lock(mutex_);
    return readingError_;
  }
  void SetReadingError(bool reading) {
    std::lock_guard lock(mutex_);
    readingError_ = reading;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::string out_;
  std::string err_;
  bool outEnded_ = false;
  bool errEnded_ = false;
  bool readingError_ = true;
};

// How a test wants the child's standard error treated.
enum class ErrorPipe {
  kRead,    // read all the time, like standard output
  kUnread,  // left unread until ReadError, as by a program that ignores the child's log
};

#ifdef _WIN32

// Ctrl+C goes from a process to the others on its console. A test run without a console window
// (a service, or Wine started from a script, which gives only a stand-in that cannot send it) gets
// a console of its own before its first child starts, so that every child shares it.
inline void ShareAConsoleWithChildren() {
  static const bool shared = [] {
    if (GetConsoleWindow() != nullptr) return true;
    FreeConsole();
    return AllocConsole() != 0;
  }();
  (void)shared;
}

// The real executable run as a child in a given working directory, with its standard output and
// standard error captured. It gets a process group of its own, so an interrupt reaches it alone.
class Process {
 public:
  Process(const std::string& program, const std::vector<std::string>& args,
          const std::filesystem::path& workingDirectory, ErrorPipe errorPipe = ErrorPipe::kRead) {
    output_.SetReadingError(errorPipe == ErrorPipe::kRead);
    ShareAConsoleWithChildren();
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE outWrite = nullptr, errWrite = nullptr;
    if (!CreatePipe(&outRead_, &outWrite, &inherit, 0) ||
        !CreatePipe(&errRead_, &errWrite, &inherit, 0)) {
      return;
    }
    SetHandleInformation(outRead_, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errRead_, HANDLE_FLAG_INHERIT, 0);
    // "/work/..." names a folder on the current drive, which is where the tests run.
    const std::wstring application = std::filesystem::absolute(program).wstring();
    std::wstring commandLine = quoted(application);
    for (const auto& a : args) commandLine += L" " + quoted(std::filesystem::path(a).wstring());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = outWrite;
    startup.hStdError = errWrite;
    if (CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                       CREATE_NEW_PROCESS_GROUP, nullptr, workingDirectory.wstring().c_str(),
                       &startup, &info_)) {
      CloseHandle(info_.hThread);
    } else {
      info_ = {};
    }
    CloseHandle(outWrite);
    CloseHandle(errWrite);
    reader_ = std::thread([this] { readLoop(); });
  }

  ~Process() {
    if (info_.hProcess && !status_) {
      TerminateProcess(info_.hProcess, 137);
      Wait();
    }
    stopping_ = true;
    if (reader_.joinable()) reader_.join();
    if (info_.hProcess) CloseHandle(info_.hProcess);
    if (outRead_) CloseHandle(outRead_);
    if (errRead_) CloseHandle(errRead_);
  }

  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Waits until standard output contains `text` or the time is up.
  bool WaitForOutput(const std::string& text,
                     std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    return output_.WaitFor(ChildOutput::kOut, text, timeout);
  }

  // Waits until standard error contains `text` or the time is up.
  bool WaitForError(const std::string& text,
                    std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    return output_.WaitFor(ChildOutput::kErr, text, timeout);
  }

  // Starts reading a standard error that was left unread.
  void ReadError() { output_.SetReadingError(true); }

  // SIGINT and SIGTERM both arrive as Ctrl+C, sent to the child's process group alone (a new
  // group starts with Ctrl+C turned off; the program turns it back on). Anything else ends the
  // process at once.
  void Signal(int signal) {
    if (signal == SIGINT || signal == SIGTERM) {
      GenerateConsoleCtrlEvent(CTRL_C_EVENT, info_.dwProcessId);
    } else {
      TerminateProcess(info_.hProcess, 128 + signal);
    }
  }

  int Wait(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    if (!info_.hProcess) return -1;
    if (!status_) {
      const DWORD ms = static_cast<DWORD>(timeout.count());
      if (WaitForSingleObject(info_.hProcess, ms) == WAIT_OBJECT_0) {
        DWORD code = 0;
        GetExitCodeProcess(info_.hProcess, &code);
        status_ = static_cast<int>(code);
      } else {
        TerminateProcess(info_.hProcess, 137);
        WaitForSingleObject(info_.hProcess, INFINITE);
        status_ = -1;
      }
    }
    output_.WaitForEnd(std::chrono::seconds(5));
    return *status_;
  }

  std::string Out() const { return output_.Text(ChildOutput::kOut); }
  std::string Err() const { return output_.Text(ChildOutput::kErr); }

 private:
  // Anonymous pipes have no waiting on two at once, and a blocking read could not be cut short
  // when the test ends while a grandchild holds the pipe: each pipe is asked what it holds.
  void readLoop() {
    bool outEnded = false, errEnded = false;
    while (!stopping_ && !(outEnded && errEnded)) {
      bool got = false;
      if (!outEnded) got |= drain(outRead_, ChildOutput::kOut, outEnded);
      if (!errEnded && output_.ReadingError()) got |= drain(errRead_, ChildOutput::kErr, errEnded);
      if (!got) Sleep(5);
    }
  }

  // Moves what the pipe holds into the output without blocking; whether anything came.
  bool drain(HANDLE handle, ChildOutput::Stream stream, bool& ended) {
    DWORD available = 0;
    if (!handle || !PeekNamedPipe(handle, nullptr, 0, nullptr, &available, nullptr)) {
      ended = true;  // the writing ends are closed
      output_.End(stream);
      return false;
    }
    if (available == 0) return false;
    std::string buffer(available, '\0');
    DWORD got = 0;
    if (!ReadFile(handle, buffer.data(), available, &got, nullptr) || got == 0) return false;
    output_.Append(stream, buffer.data(), got);
    return true;
  }

  static std::wstring quoted(const std::wstring& arg) {
    std::wstring out = L"\"";
    for (wchar_t c : arg) {
      if (c == L'"') out += L'\\';
      out += c;
    }
    return out + L"\"";
  }

  PROCESS_INFORMATION info_{};
  HANDLE outRead_ = nullptr;
  HANDLE errRead_ = nullptr;
  ChildOutput output_;
  std::optional<int> status_;
  std::atomic<bool> stopping_{false};
  std::thread reader_;
};

#else

// The real executable run as a child in a given working directory, with its standard output and
// standard error captured.
class Process {
 public:
  Process(const std::string& program, const std::vector<std::string>& args,
          const std::filesystem::path& workingDirectory, ErrorPipe errorPipe = ErrorPipe::kRead) {
    output_.SetReadingError(errorPipe == ErrorPipe::kRead);
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0 || pipe2(wake_, O_CLOEXEC) != 0) {
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());
    std::vector<std::string> all = {program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    // No display: the error notice must go to standard error instead of opening a window.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string entry = *e;
      if (entry.rfind("DISPLAY=", 0) != 0 && entry.rfind("WAYLAND_DISPLAY=", 0) != 0) {
        env.push_back(entry);
      }
    }
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    outFd_ = out[0];
    errFd_ = err[0];
    reader_ = std::thread([this] { readLoop(); });
  }

  ~Process() {
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      Wait();
    }
    if (reader_.joinable()) {
      stopping_ = true;
      wake();
      reader_.join();
    }
    for (int fd : {outFd_, errFd_, wake_[0], wake_[1]}) {
      if (fd >= 0) close(fd);
    }
  }

  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Waits until standard output contains `text` or the time is up.
  bool WaitForOutput(const std::string& text,
                     std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    return output_.WaitFor(ChildOutput::kOut, text, timeout);
  }

  // Waits until standard error contains `text` or the time is up.
  bool WaitForError(const std::string& text,
                    std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    return output_.WaitFor(ChildOutput::kErr, text, timeout);
  }

  // Starts reading a standard error that was left unread.
  void ReadError() {
    output_.SetReadingError(true);
    wake();
  }

  void Signal(int signal) { kill(pid_, signal); }
  pid_t Pid() const { return pid_; }

  // Waits for the process to end and gives its exit status (128 + signal when killed).
  int Wait(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    if (pid_ <= 0) return -1;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!status_) {
      int raw = 0;
      pid_t done = waitpid(pid_, &raw, WNOHANG);
      if (done == pid_) {
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        break;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &raw, 0);
        status_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // What the child wrote last is read before the caller looks; a grandchild that inherited the
    // pipes (a browser launcher) may keep them open, so this wait is bounded.
    output_.WaitForEnd(std::chrono::seconds(5));
    return *status_;
  }

  std::string Out() const { return output_.Text(ChildOutput::kOut); }
  std::string Err() const { return output_.Text(ChildOutput::kErr); }

 private:
  void wake() {
    const char byte = 0;
    (void)!write(wake_[1], &byte, 1);
  }

  // Reads both pipes as data arrives until both have ended; the wake pipe brings in a standard
  // error whose reading starts late, or the end of the test.
  void readLoop() {
    bool outEnded = false, errEnded = false;
    char buffer[65536];
    while (!stopping_ && !(outEnded && errEnded)) {
      pollfd fds[3];
      nfds_t count = 0;
      fds[count++] = {wake_[0], POLLIN, 0};
      const int outAt = outEnded ? -1 : static_cast<int>(count);
      if (!outEnded) fds[count++] = {outFd_, POLLIN, 0};
      const int errAt = errEnded || !output_.ReadingError() ? -1 : static_cast<int>(count);
      if (errAt >= 0) fds[count++] = {errFd_, POLLIN, 0};
      if (poll(fds, count, -1) < 0) continue;  // EINTR
      if (fds[0].revents & POLLIN) (void)!read(wake_[0], buffer, sizeof buffer);
      for (auto [at, stream, ended] : {std::tuple{outAt, ChildOutput::kOut, &outEnded},
                                       std::tuple{errAt, ChildOutput::kErr, &errEnded}}) {
        if (at < 0 || !(fds[at].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t n = read(fds[at].fd, buffer, sizeof buffer);
        if (n > 0) {
          output_.Append(stream, buffer, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
          *ended = true;
          output_.End(stream);
        }
      }
    }
  }

  pid_t pid_ = -1;
  int outFd_ = -1;
  int errFd_ = -1;
  int wake_[2] = {-1, -1};
  ChildOutput output_;
  std::optional<int> status_;
  std::atomic<bool> stopping_{false};
  std::thread reader_;
};

#endif

}  // namespace vistrelle::testing
