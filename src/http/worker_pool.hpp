#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

namespace vistrelle::http {

// Runs tasks on worker threads, starting a new thread whenever none is idle, so a task that
// blocks (a notice waiting for the user, a long image encode, a database lock) never delays
// another. With `maxThreads`, tasks beyond that many wait in line for a thread to come free.
// Threads beyond `keepIdle` end after a minute without work.
class WorkerPool {
 public:
  explicit WorkerPool(size_t keepIdle = 4, size_t maxThreads = SIZE_MAX)
      : keepIdle_(keepIdle), maxThreads_(maxThreads) {}
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void Run(std::function<void()> task);

  // Stops taking tasks, drops those still waiting in line and waits for the running ones to end.
  void Join();

 private:
  void work();

  const size_t keepIdle_;
  const size_t maxThreads_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable allDone_;
  std::deque<std::function<void()>> tasks_;
  size_t threads_ = 0;
  size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace vistrelle::http
