// An uploaded .zip unpacked for the import: any bytes are either unpacked or refused, never
// crash, and never place a file outside the folder they are unpacked into. What is unpacked is
// only archive.json and images named by identifiers, as an export holds.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/context.hpp"
#include "archive/zip_import.hpp"
#include "fuzz_input.hpp"
#include "utils/ids.hpp"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vistrelle;
  const fs::path scratch = fuzz::ScratchDirectory();
  const fs::path zip = scratch / "upload.zip";
  const fs::path folder = scratch / "unpacked";
  fs::remove_all(folder);
  fs::create_directories(folder);
  std::ofstream(zip, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

  const auto unpacked = archive::UnpackExportZip(
      zip, folder, [](int64_t, int64_t) {}, app::Context::Background());
  for (const auto& entry : fs::directory_iterator(scratch)) {
    if (entry.path() != zip && entry.path() != folder) std::abort();  // written outside
  }
  if (!unpacked) return 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    const bool image =
        name.ends_with(".webp") && utils::IsPublicID(name.substr(0, name.size() - 5));
    if (entry.path().parent_path() != folder || (name != "archive.json" && !image)) std::abort();
  }
  return 0;
}
