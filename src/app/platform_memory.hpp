#pragma once

// How the memory freed by large replies is kept for the next one or given back to the system.

namespace vistrelle::app {

// Lets the allocator keep the memory a large reply freed for the next one. By default glibc maps
// every buffer over a threshold (raised as large blocks are freed) afresh and returns freed memory
// at the top of an arena past twice that: the 20,000-tag list (4 MB of JSON, its rows before that)
// then faulted in most of its pages again on every request, half of its time. Buffers up to 8 MB
// now come from the arenas, which keep up to 32 MB free; larger ones (decoded pictures) are still
// mapped and returned at once.
void KeepReplyMemory();

// Gives the free memory the arenas keep (see KeepReplyMemory) back to the system. Called where a
// request is about to need far more memory than any reply: what earlier requests and its own
// freed buffers left in the arenas would otherwise sit on top of its peak.
void ReturnFreeMemory();

// While one lives (on any thread), memory freed at the top of an arena goes back to the system at
// once, as glibc does by default, instead of up to KeepReplyMemory's 32 MB staying with each
// arena. ReturnFreeMemory cannot do that for an arena's top, and every thread has an arena of its
// own: used around work whose memory is freed on threads this program does not run (libwebp's
// workers) or far from the thread that took it (a request body, read by an I/O thread).
class ReturningFreedMemory {
 public:
  ReturningFreedMemory();
  ~ReturningFreedMemory();
  ReturningFreedMemory(const ReturningFreedMemory&) = delete;
  ReturningFreedMemory& operator=(const ReturningFreedMemory&) = delete;
};

}  // namespace vistrelle::app
