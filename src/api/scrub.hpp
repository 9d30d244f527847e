#pragma once

// The scrub endpoints: its progress and last report, and starting one now.

#include <boost/describe.hpp>

#include <optional>

#include "app/context.hpp"
#include "app/data_layout.hpp"
#include "archive/scrub.hpp"
#include "http/message.hpp"
#include "store/client.hpp"

namespace vistrelle::api {

// GET /api/scrub/status/
struct ScrubStatusResponse {
  utils::WorkProgress progress;
  std::optional<archive::ScrubReport> last;
};
BOOST_DESCRIBE_STRUCT(ScrubStatusResponse, (), (progress, last))

void GetScrubStatusRequestHandler(http::Response& w, const http::Request& r, store::Client& client,
                                  const app::Context& ctx, const app::DataLayout& data);
// POST /api/scrub/run: starts a scrub in the background; the page follows it through the status.
void ScrubRunRequestHandler(http::Response& w, const http::Request& r, store::Client& client,
                            const app::Context& ctx, const app::DataLayout& data);

}  // namespace vistrelle::api
