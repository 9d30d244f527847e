#pragma once

// Illustrations added many at once (an import) get their thumbnails from the background filler,
// not inside the request that added them: making them takes far longer than adding the records.
// The request wakes the filler instead.

#include <cstdint>
#include <functional>

namespace vistrelle::utils {

// Wakes every waiter: there may be illustrations without thumbnails.
void RequestThumbnails();

// How many requests were made so far.
uint64_t ThumbnailRequestCount();

// Blocks until the count passes `seen`, or until `stop()` holds after WakeThumbnailWaiters; gives
// the count then.
uint64_t WaitForThumbnailRequest(uint64_t seen, const std::function<bool()>& stop);

// Wakes every waiter without a request, so that it looks at its `stop` again.
void WakeThumbnailWaiters();

}  // namespace vistrelle::utils
