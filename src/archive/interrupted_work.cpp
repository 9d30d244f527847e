#include "archive/interrupted_work.hpp"

#include <algorithm>
#include <sstream>
#include <system_error>

#include "app/platform_files.hpp"
#include "archive/archive_transfer.hpp"
#include "archive/backup.hpp"
#include "archive/restore.hpp"
#include "store/illust.hpp"
#include "utils/file_ops.hpp"
#include "utils/temporary_files.hpp"
#include "utils/thumbnails.hpp"

namespace fs = std::filesystem;

namespace vistrelle::archive {

namespace {

constexpr std::string_view kPartialSuffix = ".partial";

// The hidden folders `.<name>.partial` that backups and exports are built in before their rename.
void removePartials(const fs::path& parent) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(parent, error)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with('.') || !name.ends_with(kPartialSuffix)) continue;
    std::error_code ignored;  // what cannot be removed now is tried again next start
    fs::remove_all(entry.path(), ignored);
  }
}

std::vector<std::string> readJournal(const fs::path& file) {
  std::vector<std::string> ids;
  auto text = utils::ReadWholeFile(file);
  if (!text) return ids;
  std::istringstream lines(*text);
  for (std::string id; std::getline(lines, id);) {
    // Only names the import itself gives; a journal cut short ends in a partial line.
    if (utils::IsPlainName(id)) ids.push_back(id);
  }
  return ids;
}

}  // namespace

bool WriteImportJournal(const fs::path& staging, const std::vector<std::string>& ids) {
  std::string text;
  for (const auto& id : ids) text += id + "\n";
  // The staging folder's own entry in the data folder is made durable too.
  return utils::WriteFileAtomically(staging / kImportJournal, text) &&
         app::SyncToDisk(staging.parent_path());
}

store::Result<std::vector<std::string>> FinishInterruptedImports(store::Client& client,
                                                                 const app::Context& ctx,
                                                                 const app::DataLayout& data) {
  std::vector<fs::path> stagings;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(data.root, error)) {
    if (entry.path().filename().string().starts_with(kImportStagingPrefix)) {
      stagings.push_back(entry.path());
    }
  }
  std::vector<std::string> lines;
  if (stagings.empty()) return lines;

  auto recorded =
      client.Illust.Query().Select(std::string(store::illust::FieldIllustID)).Strings(ctx);
  if (!recorded) return std::unexpected(recorded.error());
  std::sort(recorded->begin(), recorded->end());
  for (const auto& staging : stagings) {
    // No journal: the import stopped before any image moved, and nothing of it is in place.
    const std::vector<std::string> moved = readJournal(staging / kImportJournal);
    // The records commit all together, so one of them tells whether the import was saved; all
    // its images were in place before that.
    const bool saved =
        !moved.empty() && std::binary_search(recorded->begin(), recorded->end(), moved.front());
    if (!saved) {
      for (const auto& id : moved) {
        std::error_code ignored;  // an image not moved yet is not there
        fs::remove(data.illusts / (id + ".webp"), ignored);
        utils::RemoveThumbnails(data.thumbs, id);
      }
      (void)app::SyncToDisk(data.illusts);
    }
    std::error_code ignored;  // what cannot be removed now is tried again next start
    fs::remove_all(staging, ignored);
    lines.push_back(saved ? "an import stopped after it was saved is complete (" +
                                std::to_string(moved.size()) + " images)"
                          : "an import stopped before it was saved was undone (" +
                                std::to_string(moved.size()) + " images removed)");
  }
  return lines;
}

void RemoveInterruptedWork(const app::DataLayout& data) {
  removePartials(data.exports);
  // One of them may hold the archive a restore moved aside. The temporary files are those of a
  // settings file, mark or journal whose write was cut off.
  if (!RestoreUnfinished(data)) {
    removePartials(data.backups);
    utils::RemoveTemporaryFiles(data.backups);
  }
}

}  // namespace vistrelle::archive
