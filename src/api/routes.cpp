/*
 * Ties the URL paths to their handlers and builds the server that runs them. RegisterRoutes fills
 * the router through three wrappers, which differ only in how many of the shared objects they hand
 * to a handler. NewServer puts http::Proxy in front of that router and tells the server, by
 * request path, where a request runs and how large a streamed body may be. The closures made here
 * hold references, so the router, store client, context, data layout and similarity index must all
 * outlive the server.
 */
#include "api/routes.hpp"

#include "api/backup_destination.hpp"
#include "api/backups.hpp"
#include "api/books.hpp"
#include "api/illust_bulk.hpp"
#include "api/illust_images.hpp"
#include "api/illust_register.hpp"
#include "api/illust_search.hpp"
#include "api/illust_update.hpp"
#include "api/scrub.hpp"
#include "api/similar.hpp"
#include "api/status.hpp"
#include "api/tag_register.hpp"
#include "api/tag_search.hpp"
#include "api/tag_update.hpp"
#include "api/transfers.hpp"
#include "http/file_server.hpp"
#include "http/guard.hpp"

namespace vistrelle::api {

namespace {

// Both paths are named because they are used twice, once as a route and once in the limits of
// NewServer. The limits compare the whole path, so a spelling that differed would quietly leave
// the request without its special treatment.
constexpr std::string_view kRegisterPath = "/api/illusts/register";
constexpr std::string_view kImportZipPath = "/api/imports/zip";
// An export's .zip is as large as the archive, gigabytes for 100,000 pictures; it goes to disk as
// it arrives, so only the disk bounds it, and this only stops a body with no end.
constexpr uint64_t kMaxImportZipBytes = 4ull << 40;

}  // namespace

// Which wrapper a route uses follows from its handler's parameter list; the wrong one does not
// compile.
void RegisterRoutes(http::Router& router, store::Client& client, const app::Context& context,
                    const app::DataLayout& data, similar::SimilarPictures& similar) {
  // The inner lambda stays in the router after this function has returned, so it names its
  // captures. `handler` is copied because the parameter ends with the wrapper's call, while
  // `client` and `context` refer to the caller's objects.
  auto route = [&](std::string pattern, auto handler) {
    router.Handle(std::move(pattern),
                  [handler, &client, &context](http::Response& w, http::Request& r) {
                    handler(w, r, client, context);
                  });
  };
  // The handlers that read or write the data folder's files.
  auto routeWithFiles = [&](std::string pattern, auto handler) {
    router.Handle(std::move(pattern),
                  [handler, &client, &context, &data](http::Response& w, http::Request& r) {
                    handler(w, r, client, context, data);
                  });
  };
  // The handlers that add, remove or compare pictures.
  auto routeWithSimilar = [&](std::string pattern, auto handler) {
    // The request is passed on as non-const, which SimilarToPictureRequestHandler needs in order
    // to release the body once it is decoded. Handlers taking a const request fit as well.
    router.Handle(std::move(pattern), [handler, &client, &context, &data, &similar](
                                          http::Response& w, http::Request& r) {
      handler(w, r, client, context, data, similar);
    });
  };
  // The prefix is given both to the router and to the file server, and the two copies have to
  // change together.
  router.Handle("/media/illusts/", http::ServeMedia("/media/illusts/", data.illusts.string()));
  router.Handle("/media/thumbs/", http::ServeMedia("/media/thumbs/", data.thumbs.string()));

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
  routeWithFiles("/api/illusts/images/", IllustImagesRequestHandler);
  routeWithSimilar(std::string(kRegisterPath), IllustRegisterRequestHandler);
  route("/api/illusts/update", IllustInfoUpdateRequestHandler);
  // Deleting needs the similarity index besides the folder, because ForgetDeletedIllusts takes the
  // picture out of the index before it removes the files.
  routeWithSimilar("/api/illusts/delete", IllustDeleteRequestHandler);
  routeWithSimilar("/api/illusts/bulk", IllustBulkRequestHandler);
  route("/api/illusts/bulk/undo", IllustBulkUndoRequestHandler);

  // Tags.
  route("/api/tags/register", TagRegisterRequestHandler);
  route("/api/tags/search/", TagSearchRequestHandler);
  route("/api/tags/find/", TagFindRequestHandler);
  route("/api/tags/all/", GetAllTagsRequestHandler);
  route("/api/tags/counts/", TagCountsRequestHandler);
  route("/api/tags/update", TagInfoUpdateRequestHandler);
  route("/api/tags/delete", TagDeleteRequestHandler);

  // Backups.
  routeWithFiles("/api/backups/all/", GetAllBackupsRequestHandler);
  routeWithFiles("/api/backups/create", BackupCreateRequestHandler);
  routeWithFiles("/api/backups/delete", BackupDeleteRequestHandler);
  routeWithFiles("/api/backups/settings", BackupSettingsUpdateRequestHandler);
  routeWithFiles("/api/backups/restore", BackupRestoreRequestHandler);
  routeWithFiles("/api/backups/cancel-restore", BackupRestoreCancelRequestHandler);
  routeWithFiles("/api/backups/destination/all/", GetBackupDestinationRequestHandler);
  routeWithFiles("/api/backups/destination/settings", BackupDestinationUpdateRequestHandler);
  routeWithFiles("/api/backups/destination/create", BackupDestinationCreateRequestHandler);
  routeWithFiles("/api/backups/destination/delete", BackupDestinationDeleteRequestHandler);
  routeWithFiles("/api/backups/destination/restore", BackupDestinationRestoreRequestHandler);
  routeWithFiles("/api/scrub/status/", GetScrubStatusRequestHandler);
  routeWithFiles("/api/scrub/run", ScrubRunRequestHandler);

  // The server itself.
  route("/api/status/", ServerStatusRequestHandler);

  // Export and import.
  routeWithFiles("/api/transfers/status/", GetTransferStatusRequestHandler);
  routeWithFiles("/api/exports/create", ExportCreateRequestHandler);
  routeWithFiles("/api/exports/download", ExportDownloadRequestHandler);
  routeWithFiles("/api/imports/run", ImportRunRequestHandler);
  routeWithFiles(std::string(kImportZipPath), ImportZipRequestHandler);

  // Similar pictures.
  routeWithSimilar("/api/similar/illust/", SimilarToIllustRequestHandler);
  routeWithSimilar("/api/similar/picture", SimilarToPictureRequestHandler);
  routeWithSimilar("/api/similar/merge", SimilarMergeRequestHandler);
  routeWithSimilar("/api/similar/not-duplicate", NotDuplicateRequestHandler);
  routeWithSimilar("/api/similar/groups/", SimilarGroupsRequestHandler);
  routeWithSimilar("/api/similar/groups/scan", SimilarGroupsScanRequestHandler);
}

// The server keeps a reference to `router` and not a copy, so the caller must keep the router
// alive as long as the returned server.
std::unique_ptr<http::Server> NewServer(const http::Router& router, bool allowExternalAccess) {
  http::ServerLimits limits;
  // Decided by the path alone: "/media/thumbs/x" runs inline and "/api/status/" does not. A new
  // handler that can block therefore belongs under "/api/", or it would hold up an I/O thread.
  limits.runInline = [](const http::Request& r) { return !r.path.starts_with("/api/"); };
  // Only registration encodes images; the reads it shares the machine with stay on their own
  // threads.
  limits.cpuBound = [](const http::Request& r) { return r.path == kRegisterPath; };
  limits.cpuBoundWorkers = RegistrationWorkers();
  // Gives the ZIP import its own bound of 4ull << 40 bytes, which is 4 TiB; other paths get no
  // value. The ull suffix matters, as shifting a 32-bit 4 that far would overflow.
  limits.streamedBody = [](const http::Request& r) -> std::optional<uint64_t> {
    if (r.path == kImportZipPath) return kMaxImportZipBytes;
    return std::nullopt;
  };
  // The router is reached only through the function given to http::Proxy, so the guard sees a
  // request before any handler, for media files as well as for the API.
  return std::make_unique<http::Server>(
      http::Proxy(allowExternalAccess,
                  [&router](http::Response& w, http::Request& r) { router.Serve(w, r); }),
      std::move(limits));
}

}  // namespace vistrelle::api
