#pragma once

// The export and import endpoints: an export into a folder under data/exports, one streamed to
// the browser as a .zip, and the import of an export placed under data/imports or uploaded as a
// .zip.

#include <boost/describe.hpp>

#include <string>
#include <vector>

#include "app/context.hpp"
#include "app/data_layout.hpp"
#include "archive/archive_transfer.hpp"
#include "http/message.hpp"
#include "store/client.hpp"

namespace vistrelle::api {

struct TransferStatusResponse {
  std::string exportDirectory;  // absolute path of data/exports
  std::string importDirectory;  // absolute path of data/imports
  std::vector<std::string> importFolders;
  utils::WorkProgress progress;
};
BOOST_DESCRIBE_STRUCT(TransferStatusResponse, (),
                      (exportDirectory, importDirectory, importFolders, progress))

struct ImportRequest {
  std::string folder;  // a folder's name under data/imports
};
BOOST_DESCRIBE_STRUCT(ImportRequest, (), (folder))

void GetTransferStatusRequestHandler(http::Response& w, const http::Request& r,
                                     store::Client& client, const app::Context& ctx,
                                     const app::DataLayout& data);
void ExportCreateRequestHandler(http::Response& w, const http::Request& r, store::Client& client,
                                const app::Context& ctx, const app::DataLayout& data);
void ExportDownloadRequestHandler(http::Response& w, const http::Request& r, store::Client& client,
                                  const app::Context& ctx, const app::DataLayout& data);
void ImportRunRequestHandler(http::Response& w, const http::Request& r, store::Client& client,
                             const app::Context& ctx, const app::DataLayout& data);
// The import of an export's .zip sent as the request's body, read as it arrives.
void ImportZipRequestHandler(http::Response& w, const http::Request& r, store::Client& client,
                             const app::Context& ctx, const app::DataLayout& data);

}  // namespace vistrelle::api
