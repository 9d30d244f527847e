/*
 * Keeps one process-wide notice behind a mutex, the desktop one until replaced.
 */
#include "app/notice.hpp"

#include <mutex>

#include "app/platform_process.hpp"

namespace vistrelle::app {
namespace {

std::mutex noticeMutex;
Notice currentNotice = ShowDesktopNotice;

}  // namespace

void SetNotice(Notice notice) {
  std::lock_guard lock(noticeMutex);
  currentNotice = notice ? std::move(notice) : Notice(ShowDesktopNotice);
}

void ShowNotice(const std::string& caption, const std::string& text) {
  Notice notice;
  {
    std::lock_guard lock(noticeMutex);
    // The copy is called after the lock is released, since a notice may wait for a person.
    notice = currentNotice;
  }
  notice(caption, text);
}

}  // namespace vistrelle::app
