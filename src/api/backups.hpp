/*
 * Declares the records and handlers for backups kept with the archive. The records are described
 * to Boost.Describe so that generic code can go through their members by name, and the handlers
 * return nothing because the reply, refusals included, goes into the response they are given.
 * BackupNameRequest also serves the handlers for backups at another destination.
 */
#pragma once

// The backup endpoints: list, create, delete, the number of daily backups kept, and marking a
// backup to be restored at the next start.

#include <boost/describe.hpp>

#include <optional>
#include <string>
#include <vector>

#include "app/context.hpp"
#include "app/data_layout.hpp"
#include "archive/backup.hpp"
#include "http/message.hpp"
#include "store/client.hpp"

namespace vistrelle::api {

struct BackupListResponse {
  std::vector<archive::BackupInfo> backups;  // newest first
  int keep = archive::kDefaultBackupKeep;    // daily backups kept
  std::optional<std::string> pendingRestore;
  // Creating a backup replies only at its end, so the page asks for this list meanwhile to follow
  // the progress.
  utils::WorkProgress progress;
  std::optional<std::string> restoreFailure;  // why the restore tried at this start failed
};
// The member list is kept by hand: a member added to the struct but not here stays invisible to
// code that relies on the description.
BOOST_DESCRIBE_STRUCT(BackupListResponse, (),
                      (backups, keep, pendingRestore, progress, restoreFailure))

struct BackupNameRequest {
  std::string name;
};
BOOST_DESCRIBE_STRUCT(BackupNameRequest, (), (name))

struct BackupSettingsRequest {
  // Lies below the accepted range of 1 to kMaxBackupKeep, so a request left at this default is
  // refused, not saved.
  int keep = 0;
};
BOOST_DESCRIBE_STRUCT(BackupSettingsRequest, (), (keep))

void GetAllBackupsRequestHandler(http::Response& w, const http::Request& r, store::Client& client,
                                 const app::Context& ctx, const app::DataLayout& data);
void BackupCreateRequestHandler(http::Response& w, const http::Request& r, store::Client& client,
                                const app::Context& ctx, const app::DataLayout& data);
void BackupDeleteRequestHandler(http::Response& w, const http::Request& r, store::Client& client,
                                const app::Context& ctx, const app::DataLayout& data);
void BackupSettingsUpdateRequestHandler(http::Response& w, const http::Request& r,
                                        store::Client& client, const app::Context& ctx,
                                        const app::DataLayout& data);
void BackupRestoreRequestHandler(http::Response& w, const http::Request& r, store::Client& client,
                                 const app::Context& ctx, const app::DataLayout& data);
void BackupRestoreCancelRequestHandler(http::Response& w, const http::Request& r,
                                       store::Client& client, const app::Context& ctx,
                                       const app::DataLayout& data);

}  // namespace vistrelle::api
