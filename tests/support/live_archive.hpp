#pragma once

// An archive in a temporary working directory, laid out as the program keeps it (data/,
// data/illusts/, data/database.sqlite), with its store open: for the work that handles the
// archive's files as a whole (backups, restores, exports).

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "store/client.hpp"
#include "support/archive.hpp"
#include "support/db_rows.hpp"
#include "support/sandbox.hpp"

namespace vistrelle::testing {

// Writes `content` to `file`, creating folders on the way.
inline std::filesystem::path WriteFileAt(const std::filesystem::path& file,
                                         std::string_view content) {
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + file.string());
  return file;
}

class LiveArchive {
 public:
  LiveArchive() : workingDirectory_(sandbox_.path()) { Open(); }
  ~LiveArchive() { Close(); }

  void Open() {
    std::filesystem::create_directories("data/illusts");
    auto opened = store::Open("sqlite3", "file:data/database.sqlite?cache=shared&_fk=1");
    if (!opened) throw std::runtime_error(opened.error().Message());
    client_ = std::move(*opened);
    if (auto migrated = client_->Migrate(app::Context::Background()); !migrated) {
      throw std::runtime_error(migrated.error().Message());
    }
  }
  // Closes the store, as the program does before a restore at start-up.
  void Close() {
    if (client_) (void)client_->Close();
    client_.reset();
  }

  store::Client& Client() { return *client_; }
  const std::filesystem::path& Dir() const { return sandbox_.path(); }
  Rows Select(const std::string& sql) const { return QueryRows("data/database.sqlite", sql); }

  // An illustration with an image file of its own (any bytes do: nothing here decodes them).
  std::shared_ptr<store::Illust> AddIllust(const std::string& illustID, int64_t second = 0) {
    WriteFileAt("data/illusts/" + illustID + ".webp", "image of " + illustID);
    return MakeIllust(*client_, illustID, ArchiveTime(second));
  }

 private:
  Sandbox sandbox_;
  WorkingDirectory workingDirectory_;
  std::unique_ptr<store::Client> client_;
};

}  // namespace vistrelle::testing
