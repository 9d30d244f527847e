#include "api/routes.hpp"

#include "api/backup_destination.hpp"
#include "api/backups.hpp"
#include "api/books.hpp"
#include "api/illust_search.hpp"
#include "api/illusts.hpp"
#include "api/scrub.hpp"
#include "api/status.hpp"
#include "api/tags.hpp"
#include "api/transfers.hpp"
#include "http/file_server.hpp"
#include "http/guard.hpp"

namespace vistrelle::api {

namespace {

constexpr std::string_view kRegisterPath = "/api/illusts/register";

}  // namespace

void RegisterRoutes(http::Router& router, store::Client& client, const app::Context& context) {
  auto route = [&](std::string pattern, auto handler) {
    router.Handle(std::move(pattern),
                  [handler, &client, &context](http::Response& w, http::Request& r) {
                    handler(w, r, client, context);
                  });
  };
  router.Handle("/media/illusts/",
                http::ServeMedia("/media/illusts/", std::string(kIllustDirectory)));
  router.Handle("/media/thumbs/", http::ServeMedia("/media/thumbs/", std::string(kThumbDirectory)));

  // Books.
  route("/api/books/create", BookCreateRequestHandler);
  route("/api/books/all/", GetAllBooksRequestHandler);
  route("/api/books/find/", BookFindRequestHandler);
  route("/api/books/update", BookInfoUpdateRequestHandler);
  route("/api/books/delete", BookDeleteRequestHandler);

  // Illustrations.
  route("/api/illusts/latest/", IllustGetRequestHandler);
  route("/api/illusts/search/", IllustSearchRequestHandler);
  route("/api/illusts/count", IllustCountRequestHandler);
  route("/api/illusts/query/", IllustQueryRequestHandler);
  route("/api/illusts/query/count", IllustQueryCountRequestHandler);
  route("/api/illusts/images/", IllustImagesRequestHandler);
  route(std::string(kRegisterPath), IllustRegisterRequestHandler);
  route("/api/illusts/update", IllustInfoUpdateRequestHandler);
  route("/api/illusts/delete", IllustDeleteRequestHandler);

  // Tags.
  route("/api/tags/register", TagRegisterRequestHandler);
  route("/api/tags/search/", TagSearchRequestHandler);
  route("/api/tags/find/", TagFindRequestHandler);
  route("/api/tags/all/", GetAllTagsRequestHandler);
  route("/api/tags/counts/", TagCountsRequestHandler);
  route("/api/tags/update", TagInfoUpdateRequestHandler);
  route("/api/tags/delete", TagDeleteRequestHandler);

  // Backups.
  route("/api/backups/all/", GetAllBackupsRequestHandler);
  route("/api/backups/create", BackupCreateRequestHandler);
  route("/api/backups/delete", BackupDeleteRequestHandler);
  route("/api/backups/settings", BackupSettingsUpdateRequestHandler);
  route("/api/backups/restore", BackupRestoreRequestHandler);
  route("/api/backups/cancel-restore", BackupRestoreCancelRequestHandler);
  route("/api/backups/destination/all/", GetBackupDestinationRequestHandler);
  route("/api/backups/destination/settings", BackupDestinationUpdateRequestHandler);
  route("/api/backups/destination/create", BackupDestinationCreateRequestHandler);
  route("/api/backups/destination/delete", BackupDestinationDeleteRequestHandler);
  route("/api/backups/destination/restore", BackupDestinationRestoreRequestHandler);
  route("/api/scrub/status/", GetScrubStatusRequestHandler);
  route("/api/scrub/run", ScrubRunRequestHandler);

  // The server itself.
  route("/api/status/", ServerStatusRequestHandler);

  // Export and import.
  route("/api/transfers/status/", GetTransferStatusRequestHandler);
  route("/api/exports/create", ExportCreateRequestHandler);
  route("/api/exports/download", ExportDownloadRequestHandler);
  route("/api/imports/run", ImportRunRequestHandler);
  (void)route;
}

std::unique_ptr<http::Server> NewServer(const http::Router& router, bool allowExternalAccess) {
  http::ServerLimits limits;
  limits.runInline = [](const http::Request& r) { return !r.path.starts_with("/api/"); };
  // Only registration encodes images; the reads it shares the machine with stay on their own
  // threads.
  limits.cpuBound = [](const http::Request& r) { return r.path == kRegisterPath; };
  limits.cpuBoundWorkers = RegistrationWorkers();
  return std::make_unique<http::Server>(
      http::Proxy(allowExternalAccess,
                  [&router](http::Response& w, http::Request& r) { router.Serve(w, r); }),
      std::move(limits));
}

}  // namespace vistrelle::api
