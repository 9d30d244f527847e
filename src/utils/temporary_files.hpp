#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vistrelle::utils {

// Stored files are written under a temporary name in their own directory and then renamed, so a
// stored name never shows a partial file. The temporary name is the final one with a leading dot
// and a random suffix, ".<name>.XXXXXX": hidden from the media routes, which never list or serve a
// name that starts with a dot.

// The mkostemp(3) template for writing `target`.
std::string TemporaryNameTemplate(const std::filesystem::path& target);

// Whether `name` has the form of a temporary name.
bool IsTemporaryFileName(std::string_view name);

// Removes the temporary files that an interrupted write (a crash, a power cut) left in
// `directory`. Run at start-up, before anything writes there.
void RemoveTemporaryFiles(const std::filesystem::path& directory);

}  // namespace vistrelle::utils
