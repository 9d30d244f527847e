#pragma once

// The book endpoints: create, list all, find one, update and delete.

#include <boost/describe.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/context.hpp"
#include "http/message.hpp"
#include "store/client.hpp"

namespace vistrelle::api {

struct BookCreateRequest {
  std::string name;
};
BOOST_DESCRIBE_STRUCT(BookCreateRequest, (), (name))

struct BookUpdateRequest {
  std::string bookID;
  std::string name;  // empty keeps the current name
  std::vector<std::string> addedIllusts;
  std::vector<std::string> removedIllusts;
};
BOOST_DESCRIBE_STRUCT(BookUpdateRequest, (), (bookID, name, addedIllusts, removedIllusts))

struct BookDeleteRequest {
  std::string bookID;
};
BOOST_DESCRIBE_STRUCT(BookDeleteRequest, (), (bookID))

// A book as the client sees it: the identifiers of its illustrations, the first of them standing
// for the whole book. Both are null for an empty book.
struct GetBookResponse {
  std::string bookID;
  std::string name;
  std::optional<std::string> thumbnailID;
  std::optional<std::vector<std::string>> illusts;
};
BOOST_DESCRIBE_STRUCT(GetBookResponse, (), (bookID, name, thumbnailID, illusts))

// The book with this public identifier, its illustrations loaded; NotFound when there is none.
store::Result<std::shared_ptr<store::Book>> findBook(std::string_view bookID, store::Client& client,
                                                     const app::Context& ctx);

void BookCreateRequestHandler(http::Response& w, const http::Request& r, store::Client& client,
                              const app::Context& ctx);
void GetAllBooksRequestHandler(http::Response& w, const http::Request& r, store::Client& client,
                               const app::Context& ctx);
void BookFindRequestHandler(http::Response& w, const http::Request& r, store::Client& client,
                            const app::Context& ctx);
void BookInfoUpdateRequestHandler(http::Response& w, const http::Request& r, store::Client& client,
                                  const app::Context& ctx);
void BookDeleteRequestHandler(http::Response& w, const http::Request& r, store::Client& client,
                              const app::Context& ctx);

}  // namespace vistrelle::api
