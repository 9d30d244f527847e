#pragma once

// Actions on many illustrations at once: tags added or removed, a book's pages added or removed,
// deletion. Each runs in one write transaction over the illustrations a list names or the gallery's
// filter matches, and records what it changed so that it can be undone.

#include <boost/describe.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/context.hpp"
#include "app/data_layout.hpp"
#include "http/message.hpp"
#include "similar/similar_pictures.hpp"
#include "store/client.hpp"

namespace vistrelle::api {

// POST /api/illusts/bulk. The illustrations are either `illustIDs` or every one the query read
// lists for `query`, its parameters as that read's query string ("tag=...&not=...&sub=1"; empty
// for the whole archive), pages aside; exactly one of the two is given.
struct IllustBulkRequest {
  std::string action;  // "addTags", "removeTags", "addToBook", "removeFromBook" or "delete"
  std::optional<std::vector<std::string>> illustIDs;
  std::optional<std::string> query;
  std::vector<std::string> tags;  // the tags added or removed
  std::string bookID;             // the book added to or removed from
};
BOOST_DESCRIBE_STRUCT(IllustBulkRequest, (), (action, illustIDs, query, tags, bookID))

// How many illustrations the action changed, and what undoes it (null when nothing can be: a
// deletion, or an action that changed nothing).
struct IllustBulkResponse {
  int64_t changed = 0;
  std::optional<std::string> undoToken;
};
BOOST_DESCRIBE_STRUCT(IllustBulkResponse, (), (changed, undoToken))

// POST /api/illusts/bulk/undo: reverts the links that action added or removed and that are still
// as it left them; links that were there before it stay. Answers like the action, without a token.
struct IllustBulkUndoRequest {
  std::string undoToken;
};
BOOST_DESCRIBE_STRUCT(IllustBulkUndoRequest, (), (undoToken))

void IllustBulkRequestHandler(http::Response& w, const http::Request& r, store::Client& client,
                              const app::Context& ctx, const app::DataLayout& data,
                              similar::SimilarPictures& similar);
void IllustBulkUndoRequestHandler(http::Response& w, const http::Request& r, store::Client& client,
                                  const app::Context& ctx);

// Removes the files a bulk deletion stopped part-way (a crash, a kill) left of the illustrations it
// had deleted. Runs at start-up, before the images are tidied, which would set them aside as
// pictures no record names. One line for the log when there was something to finish.
store::Result<std::vector<std::string>> FinishInterruptedDeletions(
    store::Client& client, const app::Context& ctx, const app::DataLayout& data,
    similar::SimilarPictures& similar);

}  // namespace vistrelle::api
