// The similarity search over the signatures of 10,000, 100,000 and 1,000,000 illustrations, the
// scan for every group of similar ones, the memory each signature takes, and the signature's
// cost beside the registration that makes it.
//
//   similar_search    prints the Markdown tables

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "images.hpp"
#include "similar/signature_index.hpp"
#include "similar/similar_groups.hpp"
#include "timing.hpp"
#include "utils/ids.hpp"
#include "utils/image_decode.hpp"
#include "utils/image_signature.hpp"
#include "utils/webp.hpp"

namespace fs = std::filesystem;
using namespace vistrelle;
using bench::Clock;
using bench::millis;

namespace {

std::string idOf(uint64_t n) {
  std::string id(utils::kIDLength, '0');
  for (size_t i = 0; i < id.size(); ++i, n /= 64)
    id[id.size() - 1 - i] = utils::kIDAlphabet[n % 64];
  return id;
}

}  // namespace

int main() {
  std::mt19937_64 random(20270103);
  // Load reserves exactly: an identifier's 12 characters and the signature's 8 bytes, no more.
  std::cout << fmt::format("Memory: {} bytes a signature.\n\n",
                           utils::kIDLength + sizeof(utils::ImageSignature));
  std::cout << "| signatures | search, p50 | p99 | matches within 10 | one added | "
               "every group | groups |\n|---:|---:|---:|---:|---:|---:|---:|\n";
  for (size_t size : {10'000u, 100'000u, 1'000'000u}) {
    similar::SignatureIndex index;
    // A tenth of these are near copies of others, so that a search has something to sort.
    std::vector<uint64_t> kept;
    std::vector<similar::SignatureIndex::Entry> entries;
    for (size_t i = 0; i < size; ++i) {
      uint64_t s = random();
      if (i % 10 == 0 && !kept.empty())
        s = kept[random() % kept.size()] ^ (1ULL << (random() % 63));
      if (kept.size() < 1000) kept.push_back(s);
      entries.push_back({idOf(i), s});
    }
    index.Load(entries);
    entries = {};
    // A registration's own step: the search for its identifier among all others.
    auto started = Clock::now();
    if (!index.Put(idOf(size), 0)) return std::cerr << "similar_search: put refused\n", 1;
    const double put = millis(Clock::now() - started);
    std::vector<double> times;
    size_t candidates = 0;
    for (int q = 0; q < 200; ++q) {
      started = Clock::now();
      const auto matches =
          index.Nearest(kept[size_t(q) % kept.size()], utils::kSimilarDistance, 20);
      times.push_back(millis(Clock::now() - started));
      candidates += matches.size();
      if (matches.empty()) return std::cerr << "similar_search: a stored signature not found\n", 1;
    }
    std::sort(times.begin(), times.end());
    started = Clock::now();
    const size_t groups = similar::FindSimilarGroups(index, utils::kSimilarDistance).size();
    const double scan = millis(Clock::now() - started) / 1000;
    std::cout << fmt::format(
        "| {} | {:.2f} ms | {:.2f} ms | {:.1f} | {:.2f} ms | {:.1f} s | {} |\n", size,
        times[times.size() / 2], times[times.size() * 99 / 100],
        double(candidates) / double(times.size()), put, scan, groups);
  }

  // The signature beside a whole registration's save (decode, lossless encode, write,
  // thumbnails) of a drawing-like PNG.
  const fs::path folder = fs::temp_directory_path() / "vistrelle-similar-search";
  fs::create_directories(folder / "thumbs");
  std::cout << "\n| picture | registration's save | signature | share |\n|---|---:|---:|---:|\n";
  for (int side : {1024, 2048, 4096}) {
    const bench::Bytes png = bench::makePng(side, side);
    auto pixels = utils::DecodeImage(png);
    if (!pixels) return std::cerr << "similar_search: " << pixels.error() << "\n", 1;
    auto started = Clock::now();
    for (int i = 0; i < 5; ++i) (void)utils::ComputeImageSignature(*pixels);
    const double signature = millis(Clock::now() - started) / 5;
    started = Clock::now();
    auto saved = utils::SaveIllustAsWebp("signature000", png, folder, folder / "thumbs");
    const double save = millis(Clock::now() - started);
    if (!saved) return std::cerr << "similar_search: " << saved.error() << "\n", 1;
    std::cout << fmt::format("| {0} x {0} PNG | {1:.0f} ms | {2:.2f} ms | {3:.2f} % |\n", side,
                             save, signature, 100 * signature / save);
  }
  fs::remove_all(folder);
  return 0;
}
