#include "http/worker_pool.hpp"

#include <chrono>
#include <thread>

namespace vistrelle::http {

WorkerPool::~WorkerPool() {
  Join();
}

void WorkerPool::Run(std::function<void()> task) {
  std::unique_lock lock(mutex_);
  if (stopping_) return;
  tasks_.push_back(std::move(task));
  if (idle_ >= tasks_.size()) {
    wake_.notify_one();
    return;
  }
  if (threads_ >= maxThreads_) return;  // a busy thread takes it when done
  ++threads_;
  lock.unlock();
  std::thread([this] { work(); }).detach();
}

void WorkerPool::work() {
  std::unique_lock lock(mutex_);
  while (true) {
    if (!tasks_.empty()) {
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      task();
      task = nullptr;  // release what the task held before waiting again
      lock.lock();
      continue;
    }
    if (stopping_) break;
    ++idle_;
    const bool woken = wake_.wait_for(lock, std::chrono::minutes(1),
                                      [this] { return stopping_ || !tasks_.empty(); });
    --idle_;
    if (!woken && threads_ > keepIdle_) break;
  }
  if (--threads_ == 0) allDone_.notify_all();
}

void WorkerPool::Join() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  tasks_.clear();  // never started, like a request still on its way in
  wake_.notify_all();
  allDone_.wait(lock, [this] { return threads_ == 0; });
}

}  // namespace vistrelle::http
