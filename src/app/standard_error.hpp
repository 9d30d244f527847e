#pragma once

#include <chrono>
#include <cstddef>
#include <ostream>
#include <sstream>
#include <string>

namespace vistrelle::app {

// Writes `text` to standard error without ever making the caller wait. Whoever started the
// program may hold standard error on a pipe and never read it: once the pipe's buffer is full a
// plain write blocks for ever, and every request that logs a line would hang with it. The text
// joins a queue that one writer thread empties in order; a text that does not fit in the queue is
// dropped whole, and once standard error takes text again one line says how many were dropped.
void WriteStandardError(std::string text);

// How much text the queue holds at most while standard error is not taking any.
inline constexpr size_t kStandardErrorQueueLimit = 64 * 1024;

// Starts the writer thread, which otherwise starts with the first text. The program calls it first
// thing, so that the thread does not start at the moment something goes wrong (out of
// descriptors, say) and fail with it.
void StartStandardErrorWriter();

// Waits until everything queued has been written or `limit` has passed; whether all of it was.
// The writer thread ends with the process, so whatever ends the process calls this first.
bool FlushStandardError(std::chrono::milliseconds limit);

// An std::ostream for code written against one: each flush (std::endl) hands what was written
// since the last to WriteStandardError. One stream per thread.
class StandardErrorStream : public std::ostream {
 public:
  StandardErrorStream() : std::ostream(&buffer_) {}
  ~StandardErrorStream() override { buffer_.pubsync(); }
  StandardErrorStream(const StandardErrorStream&) = delete;
  StandardErrorStream& operator=(const StandardErrorStream&) = delete;

 private:
  class Buffer : public std::stringbuf {
   protected:
    int sync() override {
      if (std::string text = str(); !text.empty()) {
        str({});
        WriteStandardError(std::move(text));
      }
      return 0;
    }
  };
  Buffer buffer_;
};

}  // namespace vistrelle::app
