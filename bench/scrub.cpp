// The scrub's rate and what it costs the gallery while it runs, on a seeded archive whose
// illustrations have their images (bench/run makes it with backup_export DIR images).
//
//   scrub DIR    prints the rows of the Markdown table
//
// First the scrub of an archive without recorded checksums (each file read, its header checked
// and its checksum recorded), then one holding every file against its record. Then the newest
// page of the gallery, read as its endpoint reads it, alone and while a background scrub runs.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <vector>

#include <fmt/format.h>

#include "app/context.hpp"
#include "app/data_layout.hpp"
#include "archive/scrub.hpp"
#include "store/client.hpp"
#include "store/driver.hpp"
#include "timing.hpp"

// The data folder, in the working directory the test or benchmark runs in.
static const vistrelle::app::DataLayout kData = vistrelle::app::DataLayout::At("data");

namespace fs = std::filesystem;
using namespace vistrelle;
using bench::Clock;
using bench::millis;

namespace {

// The gallery's first page: the ten newest illustrations with their tags.
double readPage(store::Client& client, const app::Context& ctx) {
  const auto started = Clock::now();
  auto page =
      client.Illust.Query().Order(store::Desc("created_at", "id")).Limit(10).WithTags().All(ctx);
  if (!page || page->size() != 10) {
    std::cerr << "scrub: the gallery page did not read ten illustrations\n";
    std::exit(1);
  }
  return millis(Clock::now() - started);
}

std::string percentiles(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  auto at = [&](double q) { return times[static_cast<size_t>(q * (times.size() - 1))]; };
  return fmt::format("p50 {:.2f} ms, p95 {:.2f} ms, max {:.2f} ms ({} reads)", at(0.5), at(0.95),
                     times.back(), times.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: scrub DIR\n";
    return 2;
  }
  fs::current_path(argv[1]);
  const app::Context& ctx = app::Context::Background();
  auto opened = store::Open("sqlite3", "file:data/database.sqlite?cache=shared&_fk=1");
  if (!opened) return std::cerr << opened.error().Message() << "\n", 1;
  store::Client& client = **opened;
  if (auto migrated = client.Migrate(ctx); !migrated) {
    return std::cerr << migrated.error().Message() << "\n", 1;
  }
  (void)client.config()->driver->Exec(ctx, "DELETE FROM file_checksums", {});

  std::cout << "| scrub | files | MB | time | files/s | MB/s |\n|---|---:|---:|---:|---:|---:|\n";
  for (const char* what : {"first, recording every checksum", "against the recorded checksums"}) {
    const auto started = Clock::now();
    auto report = archive::ScrubArchive(client, ctx, kData);
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    if (!report || !report->complete || !report->findings.empty()) {
      std::cerr << "scrub: the scrub did not pass over a sound archive\n";
      return 1;
    }
    const double mb = report->bytes / 1e6;
    std::cout << fmt::format("| {} | {} | {:.1f} | {:.2f} s | {:.0f} | {:.1f} |\n", what,
                             report->files, mb, seconds, report->files / seconds, mb / seconds);
  }

  std::vector<double> alone;
  for (int i = 0; i < 2000; ++i) alone.push_back(readPage(client, ctx));
  std::vector<double> during;
  if (!archive::StartScrub(client, ctx, kData)) return std::cerr << "scrub: busy\n", 1;
  while (during.empty() || archive::CurrentScrubProgress().running) {
    during.push_back(readPage(client, ctx));
  }
  archive::WaitForScrub();
  std::cout << "\n| gallery's newest page | read times |\n|---|---|\n";
  std::cout << "| alone | " << percentiles(alone) << " |\n";
  std::cout << "| while a scrub runs | " << percentiles(during) << " |\n";
  (void)client.Close();
  return 0;
}
