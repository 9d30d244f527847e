#pragma once

// What work cut off by a stop (a crash, a power cut, the process killed) leaves in data/, found
// and dealt with at the next start before anything serves.

#include <filesystem>
#include <string>
#include <vector>

#include "app/context.hpp"
#include "app/data_layout.hpp"
#include "store/client.hpp"

namespace vistrelle::archive {

// The start of the name of an import's staging folder in the data folder, data/.import-<id>.
inline constexpr std::string_view kImportStagingPrefix = ".import-";

// The list an import keeps in its staging folder while it puts new images into data/illusts
// ahead of committing their records: the stored identifiers, one a line. Written durably before
// the first image moves.
inline constexpr std::string_view kImportJournal = "images.journal";
bool WriteImportJournal(const std::filesystem::path& staging, const std::vector<std::string>& ids);

// Finishes or undoes every import found cut off (a folder data/.import-*): images its journal
// lists whose records committed stay, the others go (they are copies of the export's files), and
// the folder goes. Runs once the store is open and before the images are tidied, which would set
// the uncommitted ones aside as pictures of the user's. Gives one line per import, for the log.
store::Result<std::vector<std::string>> FinishInterruptedImports(store::Client& client,
                                                                 const app::Context& ctx,
                                                                 const app::DataLayout& data);

// Removes the hidden partial folders of backups and exports that a stop left behind; a restore
// still to be finished keeps its folders. Runs after ApplyPendingRestore, which removes the
// copies a restore stopped while staging left.
void RemoveInterruptedWork(const app::DataLayout& data);

}  // namespace vistrelle::archive
