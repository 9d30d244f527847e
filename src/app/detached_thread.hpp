#pragma once

#include <functional>

namespace vistrelle::app {

// Part of the platform layer. Runs `work` on a thread that is never joined and never takes the
// interrupt, even when started before CaptureInterrupt: the first SIGINT must reach the thread
// that waits for it, not end the process.
void StartDetachedThread(std::function<void()> work);

}  // namespace vistrelle::app
