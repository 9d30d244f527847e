/*
 * Serves the requests about backups kept in a folder outside the archive, turning results of the
 * archive functions into status codes and JSON. A handler checks the method first, then reads its
 * body if it takes one, then looks up the stored destination if it works on one, and returns as
 * soon as a step has written a refusal. No state is held here between requests. Failures the
 * client can act on get their own status, while the rest answer 500 and then throw
 * RequestAbandoned with the detail.
 */
#include "api/backup_destination.hpp"

#include <algorithm>
#include <filesystem>

#include "api/backups.hpp"
#include "http/abandon.hpp"
#include "utils/reply.hpp"

namespace fs = std::filesystem;

namespace vistrelle::api {

namespace {

// The destination, answering 400 when none is set.
std::optional<fs::path> destinationOr400(http::Response& w, const app::DataLayout& data) {
  auto destination = archive::ReadBackupDestination(data);
  if (!destination) {
    utils::RespondMessage(w, 400, "NoDestination: No backup destination is set.");
    // The 400 is already written here, so a caller that gets nothing must return without replying
    // again.
    return std::nullopt;
  }
  return fs::path(destination->path);
}

// Why a folder cannot hold the backups, or nothing.
std::optional<std::string> unsuitable(const fs::path& folder, const app::DataLayout& data) {
  // A relative path would depend on the directory the server happens to run in.
  if (!folder.is_absolute()) return "The folder must be given as a full path.";
  std::error_code error;
  // With an error code passed in, a folder that cannot be examined gives false instead of
  // throwing, and gets this same refusal.
  if (!fs::is_directory(folder, error)) return "The folder does not exist.";
  // Backups inside the archive would be copied into themselves and lost with its disk.
  const fs::path root = fs::weakly_canonical(fs::absolute(data.root), error);
  // Links are resolved in both paths before they are compared, so a link elsewhere that leads into
  // the data folder is caught. A path that fails to resolve comes back empty, and an empty path
  // counts as a prefix of the other, so the folder is refused.
  const fs::path chosen = fs::weakly_canonical(folder, error);
  // Compares whole path components: with root /srv/data, the folder /srv/data/b uses up the root
  // and is inside it, while /srv/data2 differs at the second name and is not.
  const bool chosenInData =
      std::mismatch(root.begin(), root.end(), chosen.begin(), chosen.end()).first == root.end();
  // The other way round: /srv would hold /srv/data. Equal paths satisfy both tests.
  const bool dataInChosen =
      std::mismatch(chosen.begin(), chosen.end(), root.begin(), root.end()).first == chosen.end();
  if (chosenInData || dataInChosen) {
    return "The folder must be outside the archive's data folder.";
  }
  return std::nullopt;
}

}  // namespace

void GetBackupDestinationRequestHandler(http::Response& w, const http::Request& r, store::Client&,
                                        const app::Context&, const app::DataLayout& data) {
  if (!utils::ValidateRequestMethod(w, r, "GET")) return;
  BackupDestinationResponse reply;
  reply.destination = archive::ReadBackupDestination(data);
  if (reply.destination) {
    std::error_code error;
    // A drive that is unplugged is no error: the reply is still 200, with the destination shown,
    // available false and no backups.
    reply.available = fs::is_directory(reply.destination->path, error);
    if (reply.available) reply.backups = archive::ListBackupsAt(reply.destination->path);
  }
  utils::RespondJSON(w, 200, reply);
}

void BackupDestinationUpdateRequestHandler(http::Response& w, const http::Request& r,
                                           store::Client&, const app::Context&,
                                           const app::DataLayout& data) {
  if (!utils::ValidateRequestMethod(w, r, "PATCH")) return;
  BackupDestinationRequest request;
  if (!utils::DecodeJSONBody(w, r, request)) return;
  std::optional<archive::BackupDestination> destination;
  // With an empty path the destination stays unset, which the save below takes as forgetting it;
  // keep and daily are then not checked.
  if (!request.path.empty()) {
    if (auto why = unsuitable(request.path, data)) {
      return utils::RespondMessage(w, 400, "InvalidDestination: " + *why);
    }
    // Both ends are allowed. The message spells out 365, so it has to change along with
    // kMaxBackupKeep.
    if (request.keep < 1 || request.keep > archive::kMaxBackupKeep) {
      return utils::RespondMessage(w, 400,
                                   "InvalidBackupKeep: Keep between 1 and 365 daily backups.");
    }
    destination = archive::BackupDestination{request.path, request.keep, request.daily};
  }
  // Saved before any pruning, so a failed save deletes no old backups under a limit that was not
  // stored.
  if (auto saved = archive::SetBackupDestination(data, destination); !saved) {
    utils::RespondMessage(w, 500, "InternalError: Failed to save backup settings.");
    // Thrown after the 500 is written: the client sees the general message, and the detail travels
    // in the exception.
    throw http::RequestAbandoned("failed to save the backup destination: " + saved.error().message);
  }
  // A lowered number kept takes effect at once.
  if (destination) archive::PruneBackupsAt(destination->path, destination->keep);
  utils::RespondMessage(w, 200, "Backup settings updated successfully.");
}

void BackupDestinationCreateRequestHandler(http::Response& w, const http::Request& r,
                                           store::Client&, const app::Context& ctx,
                                           const app::DataLayout& data) {
  if (!utils::ValidateRequestMethod(w, r, "POST")) return;
  auto destination = destinationOr400(w, data);
  if (!destination) return;
  // Runs within the request, so the reply waits for the backup to finish or fail.
  auto made = archive::CreateBackupAt(data, *destination, "manual", archive::Clock::now(), ctx);
  if (!made) {
    const archive::WorkError& error = made.error();
    // The flags are tested in turn and the first one set decides the status; an error with none of
    // them falls through to the 500.
    if (error.busy) {
      return utils::RespondMessage(w, 409, "BackupInProgress: Another backup is running.");
    }
    if (error.unavailable) {
      return utils::RespondMessage(w, 503,
                                   "DestinationUnavailable: The destination folder is missing.");
    }
    if (error.full)
      return utils::RespondMessage(w, 507, "DestinationFull: The destination is full.");
    utils::RespondMessage(w, 500, "InternalError: Failed to create backup.");
    throw http::RequestAbandoned("failed to create backup: " + error.message);
  }
  utils::RespondJSON(w, 200, *made);
}

void BackupDestinationDeleteRequestHandler(http::Response& w, const http::Request& r,
                                           store::Client&, const app::Context&,
                                           const app::DataLayout& data) {
  if (!utils::ValidateRequestMethod(w, r, "DELETE")) return;
  BackupNameRequest request;
  if (!utils::DecodeJSONBody(w, r, request)) return;
  // Looked up after the body is decoded, so an unreadable body is reported even when no
  // destination is set.
  auto destination = destinationOr400(w, data);
  if (!destination) return;
  if (auto removed = archive::RemoveBackupAt(*destination, request.name); !removed) {
    if (removed.error().missing)
      return utils::RespondMessage(w, 404, "NotFound: Backup not found.");
    utils::RespondMessage(w, 500, "InternalError: Failed to delete backup.");
    throw http::RequestAbandoned("failed to delete backup: " + removed.error().message);
  }
  utils::RespondMessage(w, 200, "Backup deleted successfully.");
}

void BackupDestinationRestoreRequestHandler(http::Response& w, const http::Request& r,
                                            store::Client&, const app::Context& ctx,
                                            const app::DataLayout& data) {
  if (!utils::ValidateRequestMethod(w, r, "POST")) return;
  BackupNameRequest request;
  if (!utils::DecodeJSONBody(w, r, request)) return;
  auto destination = destinationOr400(w, data);
  if (!destination) return;
  // Takes the context, unlike MarkRestore for local backups, because the backup is first copied
  // over from the destination. That copy can also meet a running backup, hence the busy case.
  auto marked = archive::MarkRestoreFromDestination(data, *destination, request.name, ctx);
  if (!marked) {
    if (marked.error().busy) {
      return utils::RespondMessage(w, 409, "BackupInProgress: Another backup is running.");
    }
    if (marked.error().missing) {
      return utils::RespondMessage(w, 404, "NotFound: Backup not found.");
    }
    utils::RespondMessage(w, 500, "InternalError: Failed to copy the backup.");
    throw http::RequestAbandoned("failed to copy a backup for restore: " + marked.error().message);
  }
  utils::RespondMessage(w, 200, "Restore scheduled: it takes place at the next start.");
}

}  // namespace vistrelle::api
