#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace vistrelle::utils {

// Stored files are written under a temporary name in their own directory and then renamed, so a
// stored name never shows a partial file. The temporary name is the final one with a leading dot
// and a random suffix, ".<name>.XXXXXX": hidden from the media routes, which never list or serve a
// name that starts with a dot.

// Writes `size` bytes to `target` so that the name never shows a partial file, not even after a
// crash or a power cut: written under the temporary name and flushed to disk, renamed, and the
// folder flushed too, so that the rename is on disk before anything that counts on the file. Every
// file the program stores or keeps (pictures, thumbnails, settings, marks, journals, reports) is
// written this way.
std::expected<void, std::string> WriteFileAtomically(const std::filesystem::path& target,
                                                     const uint8_t* bytes, size_t size);
inline std::expected<void, std::string> WriteFileAtomically(const std::filesystem::path& target,
                                                            std::string_view text) {
  return WriteFileAtomically(target, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// The mkostemp(3) template for writing `target`.
std::string TemporaryNameTemplate(const std::filesystem::path& target);

// Whether `name` has the form of a temporary name.
bool IsTemporaryFileName(std::string_view name);

// Removes the temporary files that an interrupted write (a crash, a power cut) left in
// `directory`. Run at start-up, before anything writes there.
void RemoveTemporaryFiles(const std::filesystem::path& directory);

}  // namespace vistrelle::utils
