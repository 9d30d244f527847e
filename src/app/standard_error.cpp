// The same code serves both systems: the only call that may block, the write itself, runs on a
// thread of its own, so nothing needs to know whether standard error is a pipe, a console or a
// file.

#include "app/standard_error.hpp"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>

#include "app/detached_thread.hpp"
#include "app/platform_time.hpp"

namespace vistrelle::app {
namespace {

class Writer {
 public:
  Writer() {
    StartDetachedThread([this] { run(); });
  }

  void Add(std::string text) {
    std::lock_guard lock(mutex_);
    if (queuedBytes_ + text.size() > kStandardErrorQueueLimit) {
      // A run of dropped texts is reported once, in its place among the others.
      if (queue_.empty() || queue_.back().dropped == 0) queue_.push_back({});
      ++queue_.back().dropped;
    } else {
      queuedBytes_ += text.size();
      queue_.push_back({std::move(text), 0});
    }
    changed_.notify_all();
  }

  bool Flush(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return queue_.empty() && !writing_; });
  }

 private:
  struct Entry {
    std::string text;
    size_t dropped = 0;  // when not 0, this entry stands for that many dropped texts
  };

  void run() {
    std::unique_lock lock(mutex_);
    while (true) {
      changed_.wait(lock, [this] { return !queue_.empty(); });
      Entry entry = std::move(queue_.front());
      queue_.pop_front();
      queuedBytes_ -= entry.text.size();
      writing_ = true;
      lock.unlock();
      const std::string text = entry.dropped == 0
                                   ? std::move(entry.text)
                                   : LogTimestamp() + " 標準エラー出力が読まれていなかったため、" +
                                         std::to_string(entry.dropped) +
                                         " 件のログを書けませんでした。\n";
      std::fwrite(text.data(), 1, text.size(), stderr);
      std::fflush(stderr);
      lock.lock();
      writing_ = false;
      changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Entry> queue_;
  size_t queuedBytes_ = 0;
  bool writing_ = false;  // the thread is writing an entry it took from the queue
};

// Never destroyed: its thread may be blocked in a write for as long as the process lives.
Writer& writer() {
  static Writer* const instance = new Writer;
  return *instance;
}

}  // namespace

void StartStandardErrorWriter() {
  (void)writer();
}

void WriteStandardError(std::string text) {
  writer().Add(std::move(text));
}

bool FlushStandardError(std::chrono::milliseconds limit) {
  return writer().Flush(limit);
}

}  // namespace vistrelle::app
