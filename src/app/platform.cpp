#include "app/platform.hpp"

#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <thread>
#include <vector>

#include "app/context.hpp"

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
  std::cerr << caption << ": " << text << std::endl;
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

void ReleaseInterrupt() {
  if (!interruptThread.joinable()) return;
  interruptReleased.store(true);
  pthread_kill(interruptThread.native_handle(), SIGUSR2);
  interruptThread.join();
  sigset_t set = interruptSignals();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

std::string LogTimestamp() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y/%m/%d %H:%M:%S", &local);
  return buffer;
}

void LowerThreadPriority() {
  // Linux keeps a nice value per thread; the lowest priority still runs whenever a core is idle.
  (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 19);
}

}  // namespace vistrelle::app
