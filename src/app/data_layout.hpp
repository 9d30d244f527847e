#pragma once

// The parts of the archive's data folder. Start-up makes the one value and hands it to whatever
// reads or writes them, so each place is named here alone.

#include <filesystem>

namespace vistrelle::app {

struct DataLayout {
  std::filesystem::path root;
  std::filesystem::path database;     // the SQLite file
  std::filesystem::path illusts;      // the originals, <illust_id>.webp
  std::filesystem::path thumbs;       // their thumbnails
  std::filesystem::path backups;      // <date-time>/ folders, the settings and the restore mark
  std::filesystem::path exports;      // <date-time>/ folders made by an export
  std::filesystem::path imports;      // the folders an import can be run from
  std::filesystem::path unrecorded;   // files that no record names, set aside at start-up
  std::filesystem::path scrubReport;  // the last scrub's report

  // The layout of the data folder `root`.
  static DataLayout At(const std::filesystem::path& root) {
    return {root,
            root / "database.sqlite",
            root / "illusts",
            root / "thumbs",
            root / "backups",
            root / "exports",
            root / "imports",
            root / "unrecorded",
            root / "scrub.json"};
  }
};

}  // namespace vistrelle::app
