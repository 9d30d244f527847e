#pragma once

#include <string_view>
#include <vector>

namespace vistrelle::http {

struct EmbeddedFile {
  std::string_view path;  // relative to the tree's root, with "/" separators
  std::string_view content;
};

// The browser client's build output, compiled into the program (sorted by path).
const std::vector<EmbeddedFile>& EmbeddedFrontendFiles();

}  // namespace vistrelle::http
