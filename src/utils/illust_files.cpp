#include "utils/illust_files.hpp"

#include "utils/temporary_files.hpp"

#include <algorithm>
#include <system_error>

namespace vistrelle::utils {

namespace fs = std::filesystem;

namespace {

// Removes the thumbnails (`<illust_id>_<width>.webp`) of illustrations not in `recorded`, and
// temporary files.
void removeUnrecordedThumbnails(const fs::path& thumbs, const std::vector<std::string>& recorded) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(thumbs, ec)) {
    const std::string name = entry.path().filename().string();
    const size_t separator = name.rfind('_');
    const bool orphan = !name.starts_with('.') && entry.path().extension() == ".webp" &&
                        separator != std::string::npos &&
                        !std::binary_search(recorded.begin(), recorded.end(),
                                            std::string_view(name).substr(0, separator));
    std::error_code ignored;  // a file that cannot be removed now is tried again next start
    if (orphan || IsTemporaryFileName(name)) fs::remove(entry.path(), ignored);
  }
}

}  // namespace

store::Result<std::vector<std::string>> TidyIllustDirectory(store::Client& client,
                                                            const app::Context& ctx,
                                                            const fs::path& directory,
                                                            const fs::path& thumbs,
                                                            const fs::path& setAside) {
  auto ids = client.Illust.Query().Select("illust_id").Strings(ctx);
  if (!ids) return std::unexpected(ids.error());
  // A sorted list rather than a set: one allocation for an archive of any size.
  std::vector<std::string>& recorded = *ids;
  std::sort(recorded.begin(), recorded.end());
  removeUnrecordedThumbnails(thumbs, recorded);

  std::vector<std::string> moved;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(directory, ec)) {
    const fs::path& path = entry.path();
    const std::string name = path.filename().string();
    if (IsTemporaryFileName(name)) {
      std::error_code ignored;  // a file that cannot be removed now is tried again next start
      fs::remove(path, ignored);
      continue;
    }
    if (name.starts_with('.') || path.extension() != ".webp" ||
        std::binary_search(recorded.begin(), recorded.end(), path.stem().string())) {
      continue;
    }
    std::error_code failed;
    fs::create_directories(setAside, failed);
    fs::rename(path, setAside / name, failed);
    if (!failed)
      moved.push_back("moved " + name + ", which no record names, to " + setAside.string());
  }
  return moved;
}

}  // namespace vistrelle::utils
