// The background thumbnail maker on an archive made before thumbnails existed: every recorded
// illustration has its original and no thumbnail.
//
//   thumbnail_filler DIR [side=2048]
//
// DIR is an archive made by `seed` (its illustrations have records but no files). Each record
// gets the same original, side x side pixels, stored as the registration stores it (one file,
// linked under every identifier, so the disk holds it once; the maker reads and decodes it anew
// for each). Every thumbnail is removed first, so each run measures the same work. The maker then
// runs on this thread at normal priority, as the program's job does on an otherwise idle machine.
// Prints a Markdown table.

#include <unistd.h>

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "app/context.hpp"
#include "direct_sql.hpp"
#include "images.hpp"
#include "jobs/thumbnail_filler.hpp"
#include "store/client.hpp"
#include "utils/webp.hpp"

namespace {

using namespace vistrelle;
using bench::die;
namespace fs = std::filesystem;

std::vector<std::string> illustIDs(const fs::path& database) {
  sqlite3* db = nullptr;
  if (sqlite3_open(database.c_str(), &db) != SQLITE_OK) die("cannot open the database");
  std::vector<std::string> ids;
  {
    bench::Statement select(db, "SELECT illust_id FROM illusts");
    while (sqlite3_step(select.get()) == SQLITE_ROW) {
      ids.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(select.get(), 0)));
    }
  }
  sqlite3_close(db);
  return ids;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) die("usage: thumbnail_filler DIR [side=2048]");
  const fs::path dir = fs::absolute(argv[1]);
  const int side = argc > 2 ? std::atoi(argv[2]) : 2048;
  if (chdir(dir.c_str()) != 0) die("cannot enter " + dir.string());
  const fs::path illusts = "data/illusts";
  const fs::path thumbs = "data/thumbs";
  fs::create_directories(illusts);
  fs::remove_all(thumbs);
  fs::create_directories(thumbs);

  const std::vector<std::string> ids = illustIDs("data/database.sqlite");
  if (ids.empty()) die("the archive has no illustrations; make it with seed first");
  const std::string model = "model";
  if (auto saved = utils::SaveIllustAsWebp(model, bench::makePng(side, side), illusts); !saved) {
    die(saved.error());
  }
  const fs::path modelFile = illusts / (model + ".webp");
  for (const auto& id : ids) {
    const fs::path file = illusts / (id + ".webp");
    fs::remove(file);
    fs::create_hard_link(modelFile, file);
  }
  const auto originalBytes = fs::file_size(modelFile);
  fs::remove(modelFile);

  app::Context context;
  auto opened = store::Open("sqlite3", "file:data/database.sqlite?_fk=1");
  if (!opened) die(opened.error().Message());
  std::ostringstream progress, log;
  const auto start = std::chrono::steady_clock::now();
  const auto result =
      jobs::FillMissingThumbnails(**opened, context, {illusts, thumbs}, progress, log);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (result.made != ids.size() || result.failed != 0) {
    die(fmt::format("made {} of {}, {} failed: {}", result.made, ids.size(), result.failed,
                    log.str()));
  }

  std::cout << "| illustrations | original | thumbnails made | time | rate | per illustration |\n"
               "|---|---|---|---|---|---|\n";
  std::cout << fmt::format(
      "| {} | {}x{}, {:.1f} MB | {} files | {:.0f} s | {:.1f} / s | {:.0f} ms |\n", ids.size(),
      side, side, double(originalBytes) / (1 << 20),
      std::distance(fs::directory_iterator(thumbs), fs::directory_iterator()), seconds,
      double(ids.size()) / seconds, 1000 * seconds / double(ids.size()));
  return 0;
}
