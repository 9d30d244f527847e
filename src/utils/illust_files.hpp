#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "app/context.hpp"
#include "store/client.hpp"

namespace vistrelle::utils {

// A registration stores its image before committing its record, so a process stopped in between
// (a crash, a power cut) leaves an image that no record names. Such files are moved from
// `directory` into `setAside` rather than deleted: they may be pictures the user wants back. Runs
// at start-up, before any request can write. The same walk of the directory removes the temporary
// files of interrupted writes. Gives one line per file moved, for the log.
store::Result<std::vector<std::string>> TidyIllustDirectory(
    store::Client& client, const app::Context& ctx, const std::filesystem::path& directory,
    const std::filesystem::path& setAside);

}  // namespace vistrelle::utils
