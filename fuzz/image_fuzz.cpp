// Image intake: any file bytes, as a registration decodes them from its data URL, are either
// stored as a WebP file or refused with a message; no read or write out of bounds, no leak, and a
// declared size beyond the WebP limit is refused before its pixels are allocated.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_input.hpp"
#include "utils/image_decode.hpp"
#include "utils/webp.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vistrelle;
  const std::filesystem::path& dir = fuzz::ScratchDirectory();
  auto saved = utils::SaveIllustAsWebp("fuzz", std::vector<uint8_t>(data, data + size), dir);
  std::error_code ec;
  const bool written = std::filesystem::exists(dir / "fuzz.webp", ec);
  // Stored means a complete file and nothing else; refused means no file at all.
  if (saved.has_value() != written) std::abort();
  if (written) {
    // What was stored must itself be a readable WebP image.
    std::string bytes(std::filesystem::file_size(dir / "fuzz.webp"), '\0');
    FILE* f = std::fopen((dir / "fuzz.webp").c_str(), "rb");
    if (!f || std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::abort();
    std::fclose(f);
    auto reread = utils::DecodeWebp({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
    if (!reread) std::abort();
    std::filesystem::remove(dir / "fuzz.webp");
  }
  // No temporary file may outlive the call.
  if (!std::filesystem::is_empty(dir)) std::abort();
  return 0;
}
