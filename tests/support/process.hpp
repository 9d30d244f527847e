#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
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
          const std::filesystem::path& workingDirectory) {
    ShareAConsoleWithChildren();
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE outWrite = nullptr, errWrite = nullptr;
    if (!CreatePipe(&out_.handle, &outWrite, &inherit, 0) ||
        !CreatePipe(&err_.handle, &errWrite, &inherit, 0)) {
      return;
    }
    SetHandleInformation(out_.handle, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err_.handle, HANDLE_FLAG_INHERIT, 0);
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
  }

  ~Process() {
    if (info_.hProcess && !status_) {
      TerminateProcess(info_.hProcess, 137);
      Wait();
    }
    if (info_.hProcess) CloseHandle(info_.hProcess);
  }

  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  bool WaitForOutput(const std::string& text,
                     std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (out_.text.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline || status_) return false;
      if (!pump()) {
        if (WaitForSingleObject(info_.hProcess, 50) == WAIT_OBJECT_0) {
          pump();
          return out_.text.find(text) != std::string::npos;
        }
      }
    }
    return true;
  }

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
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!status_) {
      if (WaitForSingleObject(info_.hProcess, 20) == WAIT_OBJECT_0) {
        DWORD code = 0;
        GetExitCodeProcess(info_.hProcess, &code);
        status_ = static_cast<int>(code);
      } else if (std::chrono::steady_clock::now() > deadline) {
        TerminateProcess(info_.hProcess, 137);
        WaitForSingleObject(info_.hProcess, INFINITE);
        status_ = -1;
      }
      pump();
    }
    while (pump()) {
    }
    return *status_;
  }

  const std::string& Out() const { return out_.text; }
  const std::string& Err() const { return err_.text; }

 private:
  struct Pipe {
    HANDLE handle = nullptr;
    std::string text;
    ~Pipe() {
      if (handle) CloseHandle(handle);
    }
    // Moves what the pipe holds into the text without blocking; false when nothing came.
    bool Drain() {
      DWORD available = 0;
      if (!handle || !PeekNamedPipe(handle, nullptr, 0, nullptr, &available, nullptr) ||
          available == 0) {
        return false;
      }
      std::string buffer(available, '\0');
      DWORD got = 0;
      if (!ReadFile(handle, buffer.data(), available, &got, nullptr) || got == 0) return false;
      text.append(buffer, 0, got);
      // The program's text lines end in CRLF there; the tests compare them as lines.
      for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at)) {
        text.erase(at, 1);
      }
      return true;
    }
  };

  bool pump() {
    const bool out = out_.Drain();
    const bool err = err_.Drain();
    return out || err;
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
  Pipe out_;
  Pipe err_;
  std::optional<int> status_;
};

#else

// The real executable run as a child in a given working directory, with its standard output and
// standard error captured.
class Process {
 public:
  Process(const std::string& program, const std::vector<std::string>& args,
          const std::filesystem::path& workingDirectory) {
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, err[0]);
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
    posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    outFd_ = out[0];
    errFd_ = err[0];
  }

  ~Process() {
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      Wait();
    }
    if (outFd_ >= 0) close(outFd_);
    if (errFd_ >= 0) close(errFd_);
  }

  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Reads output until standard output contains `text` or the time is up.
  bool WaitForOutput(const std::string& text,
                     std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (out_.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      if (!pump(50)) {
        if (out_.find(text) != std::string::npos) return true;
        if (status_) return false;
      }
    }
    return true;
  }

  // Reads output until standard error contains `text` or the time is up.
  bool WaitForError(const std::string& text,
                    std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (err_.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline || status_) return false;
      pump(50);
    }
    return true;
  }

  void Signal(int signal) { kill(pid_, signal); }
  pid_t Pid() const { return pid_; }

  // Waits for the process to end and gives its exit status (128 + signal when killed).
  int Wait(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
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
      pump(20);
    }
    while (pump(0)) {
    }
    return *status_;
  }

  const std::string& Out() const { return out_; }
  const std::string& Err() const { return err_; }

 private:
  // Moves what is available from the pipes into the buffers; false when nothing came.
  bool pump(int waitMs) {
    pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
    if (poll(fds, 2, waitMs) <= 0) return false;
    bool got = false;
    char buffer[4096];
    if (fds[0].revents & (POLLIN | POLLHUP)) {
      ssize_t n = read(outFd_, buffer, sizeof buffer);
      if (n > 0) out_.append(buffer, n), got = true;
    }
    if (fds[1].revents & (POLLIN | POLLHUP)) {
      ssize_t n = read(errFd_, buffer, sizeof buffer);
      if (n > 0) err_.append(buffer, n), got = true;
    }
    return got;
  }

  pid_t pid_ = -1;
  int outFd_ = -1;
  int errFd_ = -1;
  std::string out_;
  std::string err_;
  std::optional<int> status_;
};

#endif

}  // namespace vistrelle::testing
