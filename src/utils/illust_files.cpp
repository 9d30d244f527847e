#include "utils/illust_files.hpp"

#include <set>
#include <system_error>

namespace vistrelle::utils {

namespace fs = std::filesystem;

store::Result<std::vector<std::string>> SetAsideUnrecordedImages(store::Client& client,
                                                                 const app::Context& ctx,
                                                                 const fs::path& directory,
                                                                 const fs::path& setAside) {
  auto ids = client.Illust.Query().Select("illust_id").Strings(ctx);
  if (!ids) return std::unexpected(ids.error());
  const std::set<std::string> recorded(ids->begin(), ids->end());

  std::vector<std::string> moved;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(directory, ec)) {
    const fs::path& path = entry.path();
    const std::string name = path.filename().string();
    if (name.starts_with('.') || path.extension() != ".webp" ||
        recorded.contains(path.stem().string())) {
      continue;
    }
    std::error_code failed;
    fs::create_directories(setAside, failed);
    fs::rename(path, setAside / name, failed);
    if (!failed) moved.push_back("moved " + name + ", which no record names, to " + setAside.string());
  }
  return moved;
}

}  // namespace vistrelle::utils
