/*
 * Saves a new book record under a freshly generated identifier and the current time, then hands it
 * to the caller.
 */
#include "utils/book_create.hpp"

#include "utils/ids.hpp"
#include "utils/reply.hpp"

namespace vistrelle::utils {

std::shared_ptr<store::Book> CreateBook(const std::string& name, store::Client& client,
                                        const app::Context& ctx) {
  auto book = client.Book.Create()
                  .SetBookID(GenerateID())
                  .SetCreatedAt(store::Time::Now())
                  .SetBookName(name)
                  .Save(ctx);
  // The dereference below relies on this call not returning.
  if (!book) ShowErrorDialog("ブックの作成に失敗しました。");
  return std::move(*book);
}

}  // namespace vistrelle::utils
