/*
 * Reports on the background check of the stored files and starts it on request. The status joins
 * the current progress with the last report, and the run request gets 409 when StartScrub
 * declines.
 */
#include "api/scrub.hpp"

#include "utils/reply.hpp"

namespace vistrelle::api {

void GetScrubStatusRequestHandler(http::Response& w, const http::Request& r, store::Client&,
                                  const app::Context&, const app::DataLayout& data) {
  if (!utils::ValidateRequestMethod(w, r, "GET")) return;
  utils::RespondJSON(w, 200,
                     ScrubStatusResponse{archive::CurrentScrubProgress(),
                                         archive::LastScrubReport(data.scrubReport)});
}

void ScrubRunRequestHandler(http::Response& w, const http::Request& r, store::Client& client,
                            const app::Context& ctx, const app::DataLayout& data) {
  if (!utils::ValidateRequestMethod(w, r, "POST")) return;
  if (!archive::StartScrub(client, ctx, data)) {
    utils::RespondMessage(w, 409, "ScrubInProgress: A check of the files is already running.");
    return;
  }
  // Sent once the check has started, so it says nothing about the result.
  utils::RespondMessage(w, 200, "Scrub started.");
}

}  // namespace vistrelle::api
