// Time text read from a database file (possibly written by another program): any text is either
// parsed or refused, and a parsed time written back in the driver's form reads as the same value.

#include <cstdint>
#include <cstdlib>

#include "fuzz_input.hpp"
#include "store/time.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vistrelle;
  auto parsed = store::ParseDriverTime(fuzz::AsText(data, size));
  if (!parsed) return 0;
  const std::string text = store::FormatDriverTime(*parsed);
  auto again = store::ParseDriverTime(text);
  if (!again || !again->Equal(*parsed) || again->OffsetSeconds() != parsed->OffsetSeconds() ||
      store::FormatDriverTime(*again) != text) {
    std::abort();
  }
  (void)store::FormatRFC3339(*parsed);
  (void)store::FormatANSIC(*parsed);
  return 0;
}
