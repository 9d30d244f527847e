#pragma once

// Restoring a backup: marked while the archive runs, carried out at the next start before the
// database is opened, journaled so that a stop at any step is finished at the start after.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app/data_layout.hpp"
#include "archive/backup.hpp"

namespace vistrelle::archive {

// Marks a backup to be restored at the next start; `missing` when no complete backup has that
// name, otherwise the reason the mark could not be written.
std::expected<void, WorkError> MarkRestore(const app::DataLayout& data, std::string_view name);
void CancelRestore(const app::DataLayout& data);
// The backup marked for restore, if any.
std::optional<std::string> PendingRestore(const app::DataLayout& data);

// Why the restore tried at this start failed, kept for the backup page while the program runs
// (standard error is not where the user looks); marking another restore forgets it.
void NoteRestoreFailure(std::string reason);
std::optional<std::string> RestoreFailure();

// At start-up, before the database is opened: when a restore is marked, moves the current
// database and images aside into a backup of the kind "before-restore" (so the restore can be
// undone) and puts the marked backup in place. The name restored, nothing when none was marked, or
// the reason it failed; a failed restore leaves the archive as it was and drops the mark. A
// restore cut off by a stop once the archive began to move is finished first.
std::expected<std::optional<std::string>, std::string> ApplyPendingRestore(
    const app::DataLayout& data, Clock::time_point now);

// Whether a restore cut off by a stop is still to be finished: its folders in data/ and
// data/backups hold the archive and must not be tidied away.
bool RestoreUnfinished(const app::DataLayout& data);

}  // namespace vistrelle::archive
