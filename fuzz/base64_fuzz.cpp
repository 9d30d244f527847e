// The data URL of a registration and the base64 decoder under it: every text either decodes to
// bytes that encode back to the same text, or is refused; none may read or write out of bounds.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_input.hpp"
#include "utils/base64.hpp"
#include "utils/webp.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vistrelle;
  const std::string_view text = fuzz::AsText(data, size);

  if (auto decoded = utils::DecodeBase64(text)) {
    // Line breaks are skipped, and everything else must have been base64 of these bytes. As in
    // the decoders browsers and Go use, the unused low bits of the last character before the
    // padding are ignored, so only that character may differ.
    std::string sent;
    for (char c : text) {
      if (c != '\r' && c != '\n') sent += c;
    }
    const std::string canonical = fuzz::Base64(decoded->data(), decoded->size());
    if (canonical.size() != sent.size()) std::abort();
    const size_t last = sent.find('=') == std::string::npos ? sent.size() : sent.find('=');
    for (size_t i = 0; i < sent.size(); ++i) {
      if (canonical[i] != sent[i] && !(i + 1 == last && sent.ends_with('='))) std::abort();
    }
  }

  // The whole intake as the registration calls it: a data URL of any form.
  if (auto file = utils::DecodeDataURL(text)) {
    if (utils::SaveIllustAsWebp("fuzz", std::move(*file), fuzz::ScratchDirectory())) {
      std::filesystem::remove(fuzz::ScratchDirectory() / "fuzz.webp");
    }
  }
  return 0;
}
