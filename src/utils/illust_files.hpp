#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "app/context.hpp"
#include "store/client.hpp"

namespace vistrelle::utils {

// A registration stores its image and thumbnails before committing its record, and a deletion
// removes them after, so a process stopped in between (a crash, a power cut) leaves files that no
// record names. Such images are moved from `directory` into `setAside` rather than deleted: they
// may be pictures the user wants back. Such thumbnails in `thumbs` are removed: they can be made
// again from their image. Runs at start-up, before any request can write. The same walks remove
// the temporary files of interrupted writes. Gives one line per image moved, for the log.
store::Result<std::vector<std::string>> TidyIllustDirectory(store::Client& client,
                                                            const app::Context& ctx,
                                                            const std::filesystem::path& directory,
                                                            const std::filesystem::path& thumbs,
                                                            const std::filesystem::path& setAside);

}  // namespace vistrelle::utils
