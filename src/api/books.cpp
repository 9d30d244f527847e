/*
 * Serves the book endpoints on top of the store client. A handler checks the method, decodes its
 * input, runs the queries and turns any books it read into GetBookResponse values for the JSON
 * reply. Clients know books and illustrations by public string identifiers, while updates work on
 * integer row keys, so an update first translates one into the other. Changes to a book run inside
 * a single transaction in updateBook. On failure the 500 reply is written before abandon throws,
 * since nothing after the throw runs.
 */
#include "api/books.hpp"

#include <fmt/format.h>

#include "http/abandon.hpp"
#include "utils/book_create.hpp"
#include "utils/reply.hpp"

namespace vistrelle::api {

namespace {

// Reads the illustrations from the book's loaded edges and runs no query itself, so the book must
// come from a query that used WithIllusts; otherwise it would look empty.
GetBookResponse toGetBookResponse(const store::Book& book) {
  GetBookResponse reply;
  reply.bookID = book.BookID;
  reply.name = book.BookName;
  for (const auto& illust : book.Edges.Illusts) {
    // The list is created on the first illustration only, so a book without any keeps null instead
    // of an empty array.
    if (!reply.illusts) reply.illusts.emplace();
    reply.illusts->push_back(illust->IllustID);
  }
  // The list exists only if something was pushed into it, so front() has an element to return.
  // With illustrations A, B and C the thumbnail is A, in the order the edges were loaded.
  if (reply.illusts) reply.thumbnailID = reply.illusts->front();
  return reply;
}

// The reply is already written; the server logs `what` with its cause and closes the connection.
[[noreturn]] void abandon(std::string_view what, const store::Error& cause) {
  throw http::RequestAbandoned(fmt::format("{}: {}", what, cause.Message()));
}

// The row keys of the illustrations with these public identifiers; unknown ones are left out.
store::Result<std::vector<int64_t>> illustKeys(store::Tx& tx, const std::vector<std::string>& ids,
                                               const app::Context& ctx) {
  // The result can be shorter than ids, or empty, so callers must not pair the keys with the
  // identifiers by position.
  return tx.Illust.Query().Where(store::illust::IllustIDIn(ids)).IDs(ctx);
}

// Renames the book, then adds, then removes illustrations, all in one transaction: either every
// change is made or none is. An identifier both added and removed ends up out of the book.
store::Result<void> updateBook(int64_t bookKey, const BookUpdateRequest& request,
                               store::Client& client, const app::Context& ctx) {
  // Every step below goes through this transaction and not through client, or it would fall
  // outside the all-or-nothing change. Each early return leaves before Commit is reached.
  auto tx = client.Tx(ctx);
  if (!tx) return std::unexpected(tx.error());
  if (!request.name.empty()) {
    auto saved = (*tx)->Book.UpdateOneID(bookKey).SetBookName(request.name).Save(ctx);
    if (!saved) return std::unexpected(saved.error());
  }
  if (!request.addedIllusts.empty()) {
    auto keys = illustKeys(**tx, request.addedIllusts, ctx);
    if (!keys) return std::unexpected(keys.error());
    // When none of the identifiers is known there is nothing to link, and the update is skipped
    // without an error.
    if (!keys->empty()) {
      auto saved = (*tx)->Book.UpdateOneID(bookKey).AddIllustIDs(*keys).Save(ctx);
      if (!saved) return std::unexpected(saved.error());
    }
  }
  // Removal has to stay after the adding step: with X in both lists, X is linked above and
  // unlinked here.
  if (!request.removedIllusts.empty()) {
    auto keys = illustKeys(**tx, request.removedIllusts, ctx);
    if (!keys) return std::unexpected(keys.error());
    if (!keys->empty()) {
      auto saved = (*tx)->Book.UpdateOneID(bookKey).RemoveIllustIDs(*keys).Save(ctx);
      if (!saved) return std::unexpected(saved.error());
    }
  }
  return (*tx)->Commit();
}

}  // namespace

store::Result<std::shared_ptr<store::Book>> findBook(std::string_view bookID, store::Client& client,
                                                     const app::Context& ctx) {
  // Only asks for exactly one match, and WithIllusts loads the edges that toGetBookResponse reads.
  return client.Book.Query()
      .Where(store::book::BookIDEQ(std::string(bookID)))
      .WithIllusts()
      .Only(ctx);
}

void BookCreateRequestHandler(http::Response& w, const http::Request& r, store::Client& client,
                              const app::Context& ctx) {
  if (!utils::ValidateRequestMethod(w, r, "POST")) return;
  BookCreateRequest request;
  if (!utils::DecodeJSONBody(w, r, request)) return;
  // CreateBook abandons the request when the insert fails; this is the reply the client then gets.
  utils::RespondMessage(w, 500, "InternalError: Failed to create book.");
  utils::CreateBook(request.name, client, ctx);
  // Reached only when CreateBook returns normally; it then puts the success reply in place of the
  // 500 written above.
  utils::RespondMessage(w, 200, "Book created successfully.");
}

void GetAllBooksRequestHandler(http::Response& w, const http::Request& r, store::Client& client,
                               const app::Context& ctx) {
  if (!utils::ValidateRequestMethod(w, r, "GET")) return;
  auto books = client.Book.Query().WithIllusts().All(ctx);
  if (!books) {
    utils::RespondMessage(w, 500, "InternalError: Failed to get books.");
    utils::ShowErrorDialog("データベースからのブックの取得に失敗しました。");
  }
  std::optional<std::vector<GetBookResponse>> reply;  // null when there are no books
  for (const auto& book : *books) {
    if (!reply) reply.emplace();
    reply->push_back(toGetBookResponse(*book));
  }
  utils::RespondJSON(w, 200, reply);
}

void BookFindRequestHandler(http::Response& w, const http::Request& r, store::Client& client,
                            const app::Context& ctx) {
  if (!utils::ValidateRequestMethod(w, r, "GET")) return;
  const std::string bookID = r.Query("bookID");
  if (bookID.empty()) {
    utils::RespondMessage(w, 400, "`bookID` cannot be empty.");
    return;
  }
  auto book = findBook(bookID, client, ctx);
  if (!book) {
    // An unknown book is an ordinary answer and returns normally, while any other store error gets
    // a 500 and is abandoned.
    if (store::IsNotFound(book.error())) {
      utils::RespondMessage(w, 404, "NotFound: Book not found.");
      return;
    }
    utils::RespondMessage(w, 500, "InternalError: Failed to get book.");
    abandon("failed to get book", book.error());
  }
  utils::RespondJSON(w, 200, toGetBookResponse(**book));
}

void BookInfoUpdateRequestHandler(http::Response& w, const http::Request& r, store::Client& client,
                                  const app::Context& ctx) {
  if (!utils::ValidateRequestMethod(w, r, "PATCH")) return;
  BookUpdateRequest request;
  if (!utils::DecodeJSONBody(w, r, request)) return;
  // Loaded without illustrations, because updateBook needs nothing but the row key.
  auto book = client.Book.Query().Where(store::book::BookIDEQ(request.bookID)).Only(ctx);
  if (!book) {
    utils::RespondMessage(w, 500, "InternalError: Failed to get book.");
    utils::ShowErrorDialog("データベースからのブックの取得に失敗しました。");
  }
  // The error carries no hint of which step failed; a failed rename, link change or commit all end
  // in the same reply.
  if (auto updated = updateBook((*book)->ID, request, client, ctx); !updated) {
    utils::RespondMessage(w, 500, "InternalError: Failed to update book.");
    abandon("failed to update book", updated.error());
  }
  utils::RespondMessage(w, 200, "Book updated successfully.");
}

void BookDeleteRequestHandler(http::Response& w, const http::Request& r, store::Client& client,
                              const app::Context& ctx) {
  if (!utils::ValidateRequestMethod(w, r, "DELETE")) return;
  BookDeleteRequest request;
  if (!utils::DecodeJSONBody(w, r, request)) return;
  // Deletes by public identifier in one statement, without loading the book first.
  auto deleted = client.Book.Delete().Where(store::book::BookIDEQ(request.bookID)).Exec(ctx);
  if (!deleted) {
    utils::RespondMessage(w, 500, "InternalError: Failed to delete book.");
    utils::ShowErrorDialog("ブックの削除に失敗しました。");
  }
  utils::RespondMessage(w, 200, "Book deleted successfully.");
}

}  // namespace vistrelle::api
