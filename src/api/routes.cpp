#include "api/routes.hpp"

#include "http/file_server.hpp"

namespace vistrelle::api {

void RegisterRoutes(http::Router& router, store::Client& client, const app::Context& context) {
  auto route = [&](std::string pattern, ApiHandler handler) {
    router.Handle(std::move(pattern),
                  [handler, &client, &context](http::Response& w, const http::Request& r) {
                    handler(w, r, client, context);
                  });
  };
  router.Handle("/media/illusts/", http::ServeIllusts("data/illusts"));

  // Books.

  // Illustrations.

  // Tags.
  (void)route;
}

}  // namespace vistrelle::api
