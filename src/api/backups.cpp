/*
 * Serves the requests about backups kept with the archive itself: each handler checks the method,
 * decodes a body where it needs one, calls the archive function and maps its result to a reply.
 * Restoring is split in two, since the handler here only leaves a mark that the next start acts
 * on, and until then the mark can be cancelled. Expected failures return after a 4xx reply; others
 * write a 500 first and then throw RequestAbandoned with the cause.
 */
#include "api/backups.hpp"

#include "archive/restore.hpp"
#include "http/abandon.hpp"
#include "utils/reply.hpp"

namespace vistrelle::api {

void GetAllBackupsRequestHandler(http::Response& w, const http::Request& r, store::Client&,
                                 const app::Context&, const app::DataLayout& data) {
  if (!utils::ValidateRequestMethod(w, r, "GET")) return;
  BackupListResponse reply;
  // The parts of the reply are gathered by separate calls with no lock held here across them, so
  // while a backup runs they may describe slightly different moments.
  reply.backups = archive::ListBackups(data);
  reply.keep = archive::BackupKeep(data);
  reply.pendingRestore = archive::PendingRestore(data);
  reply.progress = archive::CurrentBackupProgress();
  reply.restoreFailure = archive::RestoreFailure();
  utils::RespondJSON(w, 200, reply);
}

// Answers once the backup is complete and verified; the page follows its progress meanwhile
// through the list endpoint.
void BackupCreateRequestHandler(http::Response& w, const http::Request& r, store::Client&,
                                const app::Context& ctx, const app::DataLayout& data) {
  if (!utils::ValidateRequestMethod(w, r, "POST")) return;
  auto made = archive::CreateBackup(data, "manual", archive::Clock::now(), ctx);
  if (!made) {
    // A backup already running is an ordinary answer, so it returns without the exception used for
    // real failures.
    if (made.error().busy) {
      utils::RespondMessage(w, 409, "BackupInProgress: Another backup is running.");
      return;
    }
    utils::RespondMessage(w, 500, "InternalError: Failed to create backup.");
    throw http::RequestAbandoned("failed to create backup: " + made.error().message);
  }
  utils::RespondJSON(w, 200, *made);
}

void BackupDeleteRequestHandler(http::Response& w, const http::Request& r, store::Client&,
                                const app::Context&, const app::DataLayout& data) {
  if (!utils::ValidateRequestMethod(w, r, "DELETE")) return;
  BackupNameRequest request;
  if (!utils::DecodeJSONBody(w, r, request)) return;
  // Only an error marked missing becomes a 404; a backup that exists but cannot be removed goes on
  // to the 500 and the exception.
  if (auto removed = archive::RemoveBackup(data, request.name); !removed) {
    if (removed.error().missing)
      return utils::RespondMessage(w, 404, "NotFound: Backup not found.");
    utils::RespondMessage(w, 500, "InternalError: Failed to delete backup.");
    throw http::RequestAbandoned("failed to delete backup: " + removed.error().message);
  }
  utils::RespondMessage(w, 200, "Backup deleted successfully.");
}

void BackupSettingsUpdateRequestHandler(http::Response& w, const http::Request& r, store::Client&,
                                        const app::Context&, const app::DataLayout& data) {
  if (!utils::ValidateRequestMethod(w, r, "PATCH")) return;
  BackupSettingsRequest request;
  if (!utils::DecodeJSONBody(w, r, request)) return;
  // Checked before saving, so a refused number leaves the stored one as it was: 0 is refused,
  // while 1 and kMaxBackupKeep itself pass.
  if (request.keep < 1 || request.keep > archive::kMaxBackupKeep) {
    utils::RespondMessage(w, 400, "InvalidBackupKeep: Keep between 1 and 365 daily backups.");
    return;
  }
  if (auto saved = archive::SetBackupKeep(data, request.keep); !saved) {
    utils::RespondMessage(w, 500, "InternalError: Failed to save backup settings.");
    throw http::RequestAbandoned("failed to save backup settings: " + saved.error().message);
  }
  utils::RespondMessage(w, 200, "Backup settings updated successfully.");
}

// Replaces no data during the request; success means that the mark was written, and the client
// learns of a failed restore later, through restoreFailure in the list.
void BackupRestoreRequestHandler(http::Response& w, const http::Request& r, store::Client&,
                                 const app::Context&, const app::DataLayout& data) {
  if (!utils::ValidateRequestMethod(w, r, "POST")) return;
  BackupNameRequest request;
  if (!utils::DecodeJSONBody(w, r, request)) return;
  // A mark that cannot be written (a full or failing disk) is a failure, not a missing backup.
  if (auto marked = archive::MarkRestore(data, request.name); !marked) {
    if (marked.error().missing) return utils::RespondMessage(w, 404, "NotFound: Backup not found.");
    utils::RespondMessage(w, 500, "InternalError: Failed to schedule the restore.");
    throw http::RequestAbandoned("failed to schedule the restore: " + marked.error().message);
  }
  utils::RespondMessage(w, 200, "Restore scheduled: it takes place at the next start.");
}

void BackupRestoreCancelRequestHandler(http::Response& w, const http::Request& r, store::Client&,
                                       const app::Context&, const app::DataLayout& data) {
  if (!utils::ValidateRequestMethod(w, r, "POST")) return;
  // No result is examined, so the answer is the same 200 whether or not a restore was pending. No
  // body is read either.
  archive::CancelRestore(data);
  utils::RespondMessage(w, 200, "Restore cancelled.");
}

}  // namespace vistrelle::api
