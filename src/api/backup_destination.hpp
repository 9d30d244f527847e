#pragma once

// The endpoints of backups on another drive: the destination's settings and backups, a backup
// there now, deleting one, and restoring one (copied beside the archive, then restored at the next
// start like any other).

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

// GET /api/backups/destination/all/
struct BackupDestinationResponse {
  std::optional<archive::BackupDestination> destination;
  bool available = false;                    // the folder is there now
  std::vector<archive::BackupInfo> backups;  // newest first
};
BOOST_DESCRIBE_STRUCT(BackupDestinationResponse, (), (destination, available, backups))

// PATCH /api/backups/destination/settings: an empty path forgets the destination.
struct BackupDestinationRequest {
  std::string path;
  int keep = archive::kDefaultBackupKeep;
  bool daily = true;
};
BOOST_DESCRIBE_STRUCT(BackupDestinationRequest, (), (path, keep, daily))

void GetBackupDestinationRequestHandler(http::Response& w, const http::Request& r,
                                        store::Client& client, const app::Context& ctx,
                                        const app::DataLayout& data);
void BackupDestinationUpdateRequestHandler(http::Response& w, const http::Request& r,
                                           store::Client& client, const app::Context& ctx,
                                           const app::DataLayout& data);
void BackupDestinationCreateRequestHandler(http::Response& w, const http::Request& r,
                                           store::Client& client, const app::Context& ctx,
                                           const app::DataLayout& data);
void BackupDestinationDeleteRequestHandler(http::Response& w, const http::Request& r,
                                           store::Client& client, const app::Context& ctx,
                                           const app::DataLayout& data);
void BackupDestinationRestoreRequestHandler(http::Response& w, const http::Request& r,
                                            store::Client& client, const app::Context& ctx,
                                            const app::DataLayout& data);

}  // namespace vistrelle::api
