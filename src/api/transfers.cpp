#include "api/transfers.hpp"

#include <charconv>
#include <filesystem>
#include <memory>

#include "archive/archive_transfer.hpp"
#include "archive/zip_export.hpp"
#include "http/abandon.hpp"
#include "http/guard.hpp"
#include "utils/file_ops.hpp"
#include "utils/reply.hpp"

namespace fs = std::filesystem;

namespace vistrelle::api {

namespace {

void respondBusy(http::Response& w) {
  utils::RespondMessage(w, 409, "TransferInProgress: Another export or import is running.");
}

// The import's answer is its report; a refused export is a 400 naming what is wrong with it.
void respondImported(http::Response& w,
                     const std::expected<archive::ImportReport, archive::ImportError>& imported) {
  if (!imported) {
    if (imported.error().busy) return respondBusy(w);
    if (imported.error().refused) {
      utils::RespondMessage(w, 400, "InvalidExport: " + imported.error().message + ".");
      return;
    }
    utils::RespondMessage(w, 500, "InternalError: Failed to import the archive.");
    throw http::RequestAbandoned("failed to import the archive: " + imported.error().message);
  }
  utils::RespondJSON(w, 200, *imported);
}

}  // namespace

void GetTransferStatusRequestHandler(http::Response& w, const http::Request& r, store::Client&,
                                     const app::Context&, const app::DataLayout& data) {
  if (!utils::ValidateRequestMethod(w, r, "GET")) return;
  TransferStatusResponse reply;
  reply.exportDirectory = fs::absolute(data.exports).string();
  reply.importDirectory = fs::absolute(data.imports).string();
  reply.importFolders = archive::ListImportFolders(data);
  reply.progress = archive::CurrentTransferProgress();
  utils::RespondJSON(w, 200, reply);
}

void ExportCreateRequestHandler(http::Response& w, const http::Request& r, store::Client& client,
                                const app::Context& ctx, const app::DataLayout& data) {
  if (!utils::ValidateRequestMethod(w, r, "POST")) return;
  auto exported = archive::ExportToFolder(data, archive::Clock::now(), client, ctx);
  if (!exported) {
    if (exported.error().busy) return respondBusy(w);
    utils::RespondMessage(w, 500, "InternalError: Failed to export the archive.");
    throw http::RequestAbandoned("failed to export the archive: " + exported.error().message);
  }
  utils::RespondJSON(w, 200, *exported);
}

// The .zip goes to the browser as it is made, so memory stays bounded and nothing is kept on disk
// whatever the archive's size. A failure half-way cuts the reply short (the browser then reports
// the download as failed); a client that leaves stops the export.
void ExportDownloadRequestHandler(http::Response& w, const http::Request& r, store::Client& client,
                                  const app::Context& ctx, const app::DataLayout& data) {
  if (!utils::ValidateRequestMethod(w, r, "GET")) return;
  // Another site's link or image would make the browser export the whole archive: refused as the
  // guard refuses another site's writes.
  if (http::IsCrossSiteRequest(r)) {
    w.status = 403;
    return;
  }
  auto run = std::make_shared<archive::TransferRun>("export");
  if (!run->Owned()) return respondBusy(w);
  const auto now = archive::Clock::now();
  w.status = 200;
  w.SetHeader("Content-Type", "application/zip");
  w.SetHeader("Content-Disposition",
              "attachment; filename=\"vistrelle-" + utils::TimeName(now) + ".zip\"");
  w.stream = [run, now, &client, &ctx, &data](const http::BodyWriter& write) mutable {
    auto zipped = archive::ExportToZip(data, write, now, client, ctx);
    // The archive has been read: the next transfer may start while the reply's end goes out, so
    // a client that has the whole .zip never finds the export still running.
    run.reset();
    if (!zipped) throw http::RequestAbandoned("failed to export the archive: " + zipped.error());
  };
}

void ImportRunRequestHandler(http::Response& w, const http::Request& r, store::Client& client,
                             const app::Context& ctx, const app::DataLayout& data) {
  if (!utils::ValidateRequestMethod(w, r, "POST")) return;
  ImportRequest request;
  if (!utils::DecodeJSONBody(w, r, request)) return;
  if (!utils::IsPlainName(request.folder) || !fs::is_directory(data.imports / request.folder)) {
    utils::RespondMessage(w, 404, "NotFound: Import folder not found.");
    return;
  }
  respondImported(w, archive::ImportArchive(data, client, data.imports / request.folder, ctx));
}

void ImportZipRequestHandler(http::Response& w, const http::Request& r, store::Client& client,
                             const app::Context& ctx, const app::DataLayout& data) {
  if (!utils::ValidateRequestMethod(w, r, "POST")) return;
  uint64_t expected = 0;
  const std::string_view length = r.Header("Content-Length");
  std::from_chars(length.data(), length.data() + length.size(), expected);
  respondImported(w, archive::ImportArchiveZip(data, client, r.bodyReader, expected, ctx));
}

}  // namespace vistrelle::api
