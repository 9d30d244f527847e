#pragma once

// An export's .zip unpacked into a folder for the import. The .zip may be the one the program
// writes (stored entries, ZIP64, data descriptors) or the same export unpacked and packed again by
// another tool (entries deflated, under one folder, with directory entries).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "app/context.hpp"

namespace vistrelle::archive {

// Unpacks archive.json and the images of the .zip `zipFile` into `folder`, one entry at a time
// (memory holds the directory's short records and one buffer). Refused with the reason, and
// with whatever was unpacked left for the caller to remove, when the .zip is cut short, an entry's
// name could reach outside `folder` or is not one an export holds, its recorded sizes or checksum
// do not match its data, or it is encrypted or compressed by a method other than deflate.
// `unpacked` hears of each entry done, with the number of entries.
std::expected<void, std::string> UnpackExportZip(
    const std::filesystem::path& zipFile, const std::filesystem::path& folder,
    const std::function<void(int64_t done, int64_t total)>& unpacked, const app::Context& ctx);

}  // namespace vistrelle::archive
