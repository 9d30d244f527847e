#include "utils/image_signature.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

namespace vistrelle::utils {

namespace {

constexpr int kCells = 32;  // the reduction's side
constexpr int kBand = 8;    // the frequencies kept on each axis

// cos((2x + 1) u pi / 64) in units of 1/4096. Rounded once, so a last-digit difference of two
// systems' cosines never reaches a signature.
using CosineTable = std::array<std::array<int64_t, kCells>, kBand>;
const CosineTable& cosines() {
  static const CosineTable table = [] {
    CosineTable t{};
    for (int u = 0; u < kBand; ++u) {
      for (int x = 0; x < kCells; ++x) {
        t[u][x] = std::lround(std::cos((2 * x + 1) * u * std::numbers::pi / (2 * kCells)) * 4096);
      }
    }
    return t;
  }();
  return table;
}

// The source range [begin, end) of cell `i` along an axis of `size` pixels: the cells split the
// axis evenly, and an axis shorter than the cells repeats its pixels.
struct Span {
  int begin;
  int end;
};
Span cellSpan(int i, int size) {
  const int begin = static_cast<int>(static_cast<int64_t>(i) * size / kCells);
  const int end = static_cast<int>(static_cast<int64_t>(i + 1) * size / kCells);
  return {begin, std::max(end, begin + 1)};
}

// Luminance of one row composited on white, in units of 1/(256 * 255) (integer weights
// 77, 150, 29 of 256).
void rowLuminance(const Pixels& pixels, int y, std::vector<uint32_t>& out) {
  const uint8_t* p = pixels.Row(y);
  switch (pixels.form) {
    case PixelForm::Gray:
      for (int x = 0; x < pixels.width; ++x) out[x] = 256u * 255u * p[x];
      break;
    case PixelForm::RGB:
      for (int x = 0; x < pixels.width; ++x, p += 3) {
        out[x] = 255u * (77u * p[0] + 150u * p[1] + 29u * p[2]);
      }
      break;
    case PixelForm::RGBA:
      for (int x = 0; x < pixels.width; ++x, p += 4) {
        const uint32_t a = p[3];
        const uint32_t white = 255u * (255u - a);
        out[x] = 77u * (p[0] * a + white) + 150u * (p[1] * a + white) + 29u * (p[2] * a + white);
      }
      break;
  }
}

}  // namespace

ImageSignature ComputeImageSignature(const Pixels& pixels) {
  // Cell averages, 256 times the luminance (0 to 65,280).
  std::array<std::array<int64_t, kCells>, kCells> cells{};
  std::array<Span, kCells> columns;
  for (int j = 0; j < kCells; ++j) columns[j] = cellSpan(j, pixels.width);
  std::vector<uint32_t> row(static_cast<size_t>(pixels.width));
  for (int i = 0; i < kCells; ++i) {
    const Span rows = cellSpan(i, pixels.height);
    std::array<uint64_t, kCells> sums{};
    for (int y = rows.begin; y < rows.end; ++y) {
      rowLuminance(pixels, y, row);
      for (int j = 0; j < kCells; ++j) {
        for (int x = columns[j].begin; x < columns[j].end; ++x) sums[j] += row[x];
      }
    }
    for (int j = 0; j < kCells; ++j) {
      const uint64_t count = static_cast<uint64_t>(rows.end - rows.begin) *
                             static_cast<uint64_t>(columns[j].end - columns[j].begin);
      cells[i][j] = static_cast<int64_t>(sums[j] / count / 255u);
    }
  }

  // The low frequencies of the DCT, rows then columns; at most about 10^15, well inside 64 bits.
  const CosineTable& c = cosines();
  std::array<std::array<int64_t, kBand>, kCells> rowsByFrequency{};
  for (int i = 0; i < kCells; ++i) {
    for (int u = 0; u < kBand; ++u) {
      int64_t sum = 0;
      for (int x = 0; x < kCells; ++x) sum += cells[i][x] * c[u][x];
      rowsByFrequency[i][u] = sum;
    }
  }
  std::array<int64_t, kBand * kBand - 1> frequencies{};
  size_t n = 0;
  for (int v = 0; v < kBand; ++v) {
    for (int u = 0; u < kBand; ++u) {
      if (u == 0 && v == 0) continue;  // the mean brightness says nothing of the picture's shapes
      int64_t sum = 0;
      for (int i = 0; i < kCells; ++i) sum += rowsByFrequency[i][u] * c[v][i];
      frequencies[n++] = sum;
    }
  }

  std::array<int64_t, kBand* kBand - 1> sorted = frequencies;
  std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
  const int64_t median = sorted[sorted.size() / 2];
  ImageSignature signature = 0;
  for (size_t k = 0; k < frequencies.size(); ++k) {
    if (frequencies[k] > median) signature |= ImageSignature{1} << k;
  }
  return signature;
}

}  // namespace vistrelle::utils
