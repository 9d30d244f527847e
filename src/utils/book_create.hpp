#pragma once

#include <memory>
#include <string>

#include "app/context.hpp"
#include "store/client.hpp"

namespace vistrelle::utils {

// Creates an empty book named `name` (any text: empty and repeated names are accepted) and returns
// it. On failure shows the error notice and abandons the request: it never returns without a book.
std::shared_ptr<store::Book> CreateBook(const std::string& name, store::Client& client,
                                        const app::Context& ctx);

}  // namespace vistrelle::utils
