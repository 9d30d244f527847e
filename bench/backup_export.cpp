// Time and peak memory of a backup, an export into a folder, an export streamed as .zip and the
// import of an export, on a seeded archive given small images.
//
//   backup_export DIR images     gives every illustration of DIR/data/database.sqlite an image
//   backup_export DIR backup|export|zip
//                                runs one operation and prints its row of the Markdown table
//   backup_export DIR export-folder
//                                exports into DIR/data/exports and prints the folder's path
//   backup_export DIR destination FOLDER
//                                backs up to another drive at FOLDER three times (into an empty
//                                FOLDER, unchanged, then with 1 % of the images changed) and
//                                prints a row for each
//   backup_export DIR import FOLDER
//                                makes DIR an empty archive, imports the export in FOLDER into it
//                                and prints its row
//
// Each operation runs in a process of its own, so its peak resident size is its own.

#include <sys/resource.h>
#include <webp/encode.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/context.hpp"
#include "app/data_layout.hpp"
#include "archive/archive_transfer.hpp"
#include "archive/backup.hpp"
#include "archive/sqlite_file.hpp"
#include "archive/zip_export.hpp"
#include "store/client.hpp"

// The data folder, in the working directory the test or benchmark runs in.
static const vistrelle::app::DataLayout kData = vistrelle::app::DataLayout::At("data");

namespace fs = std::filesystem;
using namespace vistrelle;

namespace {

// A 48x48 lossless WebP of a gradient: about the size of a small icon.
std::string smallWebp() {
  std::vector<uint8_t> rgb(48 * 48 * 3);
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>((i * 7) ^ (i / 144));
  uint8_t* out = nullptr;
  const size_t size = WebPEncodeLosslessRGB(rgb.data(), 48, 48, 48 * 3, &out);
  std::string bytes(reinterpret_cast<char*>(out), size);
  WebPFree(out);
  return bytes;
}

int writeImages() {
  std::string error;
  auto db = archive::OpenSqliteFile("data/database.sqlite", false, error);
  if (!db) return std::cerr << error << "\n", 1;
  auto ids = archive::SqlitePrepare(db.get(), "SELECT illust_id FROM illusts", error);
  const std::string image = smallWebp();
  fs::create_directories("data/illusts");
  int64_t written = 0;
  while (sqlite3_step(ids.get()) == SQLITE_ROW) {
    const fs::path file =
        fs::path("data/illusts") / (std::string(archive::SqliteText(ids.get(), 0)) + ".webp");
    if (fs::exists(file)) continue;
    std::ofstream(file, std::ios::binary) << image;
    ++written;
  }
  std::cerr << fmt::format("backup_export: wrote {} images of {} bytes\n", written, image.size());
  return 0;
}

double peakMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024.0;
}

// An empty archive in the current directory: the schema, made through the store as on start.
bool makeEmptyArchive() {
  fs::remove_all("data");
  fs::create_directories("data/illusts");
  auto client = store::Open("sqlite3", "file:data/database.sqlite?_fk=1");
  if (!client) return std::cerr << client.error().Message() << "\n", false;
  auto migrated = (*client)->Migrate(app::Context::Background());
  if (!migrated) std::cerr << migrated.error().Message() << "\n";
  (void)(*client)->Close();
  return migrated.has_value();
}

// The archive's store, as the program holds it. The seeded schema is in place already: the
// schema step (which reads the whole file for its checks) is left out of the export's figures.
std::unique_ptr<store::Client> openStore() {
  auto client = store::Open("sqlite3", "file:data/database.sqlite?cache=shared&_fk=1");
  if (!client) return std::cerr << client.error().Message() << "\n", nullptr;
  return std::move(*client);
}

// Three backups to another drive: the first copies everything, the second nothing but the
// database, the third the images given a new modification time (as files written anew would be).
int backUpToDestination(const fs::path& destination) {
  fs::remove_all(destination);
  fs::create_directories(destination);
  const app::Context& ctx = app::Context::Background();
  for (const char* what : {"Backup to another drive, first", "again, archive unchanged",
                           "again, 1 % of the images changed"}) {
    if (std::string_view(what).starts_with("again, 1")) {
      int64_t i = 0;
      for (const auto& entry : fs::directory_iterator("data/illusts")) {
        if (i++ % 100 == 0) fs::last_write_time(entry.path(), fs::file_time_type::clock::now());
      }
    }
    const auto started = std::chrono::steady_clock::now();
    auto made = archive::CreateBackupAt(kData, destination, "manual", archive::Clock::now(), ctx);
    if (!made) return std::cerr << "backup_export: " << made.error().message << "\n", 1;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::cout << fmt::format("| {} | {:.2f} s | {:.1f} MiB | {:.1f} MiB |\n", what, seconds,
                             peakMiB(), made->bytes / 1048576.0);
    // The backups are named after the second: the next one must not take this one's name.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  }
  fs::remove_all(destination);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr
        << "usage: backup_export DIR images|backup|export|zip|export-folder|import [FOLDER]\n";
    return 2;
  }
  const std::string mode = argv[2];
  if (mode == "import") fs::create_directories(argv[1]);
  fs::current_path(argv[1]);
  if (mode == "images") return writeImages();
  std::unique_ptr<store::Client> client;
  if (mode == "export-folder" || mode == "export" || mode == "zip") {
    client = openStore();
    if (!client) return 1;
  }
  if (mode == "export-folder") {
    auto exported =
        archive::ExportToFolder(kData, archive::Clock::now(), *client, app::Context::Background());
    if (!exported) return std::cerr << exported.error().message << "\n", 1;
    std::cout << exported->path << "\n";
    return 0;
  }
  if (mode == "import" && (argc < 4 || !makeEmptyArchive())) return 2;
  if (mode == "destination") {
    if (argc < 4) return 2;
    return backUpToDestination(argv[3]);
  }

  const app::Context& ctx = app::Context::Background();
  const auto started = std::chrono::steady_clock::now();
  std::string what;
  std::string failure;
  uint64_t bytes = 0;
  if (mode == "backup") {
    what = "Backup (database copy, image links, verification)";
    auto made = archive::CreateBackup(kData, "manual", archive::Clock::now(), ctx);
    if (!made) failure = made.error().message;
    if (made) bytes = made->bytes, fs::remove_all(fs::path("data/backups") / made->name);
  } else if (mode == "export") {
    what = "Export into a folder (archive.json, image copies)";
    auto exported = archive::ExportToFolder(kData, archive::Clock::now(), *client, ctx);
    if (!exported) failure = exported.error().message;
    if (exported) {
      bytes = fs::file_size(fs::path(exported->path) / "archive.json");
      fs::remove_all(exported->path);
    }
  } else if (mode == "import") {
    what = "Import of its export into an empty archive";
    auto client = store::Open("sqlite3", "file:data/database.sqlite?_fk=1");
    if (!client) return std::cerr << client.error().Message() << "\n", 1;
    auto imported = archive::ImportArchive(kData, **client, argv[3], ctx);
    if (!imported) failure = imported.error().message;
    if (imported) bytes = fs::file_size(fs::path(argv[3]) / "archive.json");
  } else if (mode == "zip") {
    what = "Export as .zip stream (bytes discarded)";
    auto zipped = archive::ExportToZip(
        kData,
        [&](std::string_view piece) {
          bytes += piece.size();
          return true;
        },
        archive::Clock::now(), *client, ctx);
    if (!zipped) failure = zipped.error();
  } else {
    std::cerr << "backup_export: unknown mode " << mode << "\n";
    return 2;
  }
  if (!failure.empty()) {
    std::cerr << "backup_export: " << failure << "\n";
    return 1;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::cout << fmt::format("| {} | {:.2f} s | {:.1f} MiB | {:.1f} MiB |\n", what, seconds,
                           peakMiB(), bytes / 1048576.0);
  return 0;
}
