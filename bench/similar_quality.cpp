// How well the picture signature tells copies of a picture from other pictures, on a corpus this
// benchmark makes itself: pictures of ../shared/testdata and generated illustration-like pictures
// (flat colours, gradients, shapes, lines, rows of text-like marks), each transformed the ways a
// picture is when it is saved again from somewhere else.
//
//   similar_quality [ORIGINALS]   prints the Markdown tables (default 400 generated originals)
//
// For each threshold: the share of transformed copies within it of their original (found), and the
// share of pairs of distinct originals within it (wrongly proposed). The same for a difference
// hash of 9 x 8 cells, the usual cheaper alternative.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <webp/encode.h>

#include "images.hpp"
#include "utils/image_decode.hpp"
#include "utils/image_signature.hpp"

namespace fs = std::filesystem;
using namespace vistrelle;
using bench::die;
using utils::PixelForm;
using utils::Pixels;

namespace {

Pixels blank(int width, int height, PixelForm form = PixelForm::RGBA) {
  return utils::AllocatePixels(form, uint32_t(width), uint32_t(height));
}

// Every picture as straight RGBA, so the transformations need one form only.
Pixels toRGBA(const Pixels& in) {
  Pixels out = blank(in.width, in.height);
  for (int y = 0; y < in.height; ++y) {
    const uint8_t* s = in.Row(y);
    uint8_t* d = out.Row(y);
    for (int x = 0; x < in.width; ++x, d += 4) {
      switch (in.form) {
        case PixelForm::Gray:
          d[0] = d[1] = d[2] = s[x], d[3] = 255;
          break;
        case PixelForm::RGB:
          std::memcpy(d, s + 3 * x, 3), d[3] = 255;
          break;
        case PixelForm::RGBA:
          std::memcpy(d, s + 4 * x, 4);
          break;
      }
    }
  }
  return out;
}

Pixels decode(const std::vector<uint8_t>& file) {
  auto pixels = utils::DecodeImage(file);
  if (!pixels) die(pixels.error());
  return toRGBA(*pixels);
}

// A fixed generator: the same corpus on every run and system.
struct Random {
  std::mt19937 engine{20270103};
  int Int(int low, int high) { return low + int(engine() % uint32_t(high - low + 1)); }
};

void fill(Pixels& p, int x0, int y0, int x1, int y1, const uint8_t* colour) {
  x0 = std::max(x0, 0), y0 = std::max(y0, 0);
  x1 = std::min(x1, p.width), y1 = std::min(y1, p.height);
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) std::memcpy(p.Row(y) + 4 * x, colour, 4);
  }
}

// An illustration-like picture: a flat or graded ground, shapes in flat colours with outlines,
// strokes, and now and then rows of marks like lettering.
Pixels generated(Random& r) {
  const int width = r.Int(360, 900), height = r.Int(360, 900);
  Pixels p = blank(width, height);
  uint8_t top[4] = {uint8_t(r.Int(0, 255)), uint8_t(r.Int(0, 255)), uint8_t(r.Int(0, 255)), 255};
  uint8_t bottom[4] = {uint8_t(r.Int(0, 255)), uint8_t(r.Int(0, 255)), uint8_t(r.Int(0, 255)), 255};
  if (r.Int(0, 2) == 0) std::memcpy(bottom, top, 4);
  for (int y = 0; y < height; ++y) {
    uint8_t c[4];
    for (int k = 0; k < 3; ++k) c[k] = uint8_t(top[k] + (bottom[k] - top[k]) * y / height);
    c[3] = 255;
    fill(p, 0, y, width, y + 1, c);
  }
  const int shapes = r.Int(3, 14);
  for (int s = 0; s < shapes; ++s) {
    const uint8_t c[4] = {uint8_t(r.Int(0, 255)), uint8_t(r.Int(0, 255)), uint8_t(r.Int(0, 255)),
                          255};
    const uint8_t ink[4] = {20, 20, 30, 255};
    const int cx = r.Int(0, width), cy = r.Int(0, height);
    const int rx = r.Int(width / 20, width / 3), ry = r.Int(height / 20, height / 3);
    switch (r.Int(0, 3)) {
      case 0:  // a rectangle with an outline
        fill(p, cx - rx - 3, cy - ry - 3, cx + rx + 3, cy + ry + 3, ink);
        fill(p, cx - rx, cy - ry, cx + rx, cy + ry, c);
        break;
      case 1:  // an ellipse
        for (int y = std::max(0, cy - ry); y < std::min(height, cy + ry); ++y) {
          for (int x = std::max(0, cx - rx); x < std::min(width, cx + rx); ++x) {
            const double dx = double(x - cx) / rx, dy = double(y - cy) / ry;
            if (dx * dx + dy * dy <= 1) std::memcpy(p.Row(y) + 4 * x, c, 4);
          }
        }
        break;
      case 2: {  // a thick stroke
        const int x1 = r.Int(0, width), y1 = r.Int(0, height), thick = r.Int(2, 12);
        for (int t = 0; t <= 400; ++t) {
          const int x = cx + (x1 - cx) * t / 400, y = cy + (y1 - cy) * t / 400;
          fill(p, x - thick, y - thick, x + thick, y + thick, c);
        }
        break;
      }
      default: {  // rows of lettering
        const int rows = r.Int(1, 4), size = r.Int(8, 18);
        for (int row = 0; row < rows; ++row) {
          for (int x = cx; x < cx + rx * 2; x += size) {
            if (r.Int(0, 5) == 0) continue;  // a space
            fill(p, x, cy + row * size * 2, x + size - 3, cy + row * size * 2 + size, ink);
          }
        }
      }
    }
  }
  return p;
}

// Box reduction by an integer factor.
Pixels scaled(const Pixels& in, int factor) {
  Pixels out = blank(std::max(1, in.width / factor), std::max(1, in.height / factor));
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      for (int k = 0; k < 4; ++k) {
        int sum = 0;
        for (int dy = 0; dy < factor; ++dy) {
          for (int dx = 0; dx < factor; ++dx)
            sum += in.Row(y * factor + dy)[4 * (x * factor + dx) + k];
        }
        out.Row(y)[4 * x + k] = uint8_t(sum / (factor * factor));
      }
    }
  }
  return out;
}

Pixels cropped(const Pixels& in, double left, double top, double right, double bottom) {
  const int x0 = int(in.width * left), y0 = int(in.height * top);
  const int x1 = in.width - int(in.width * right), y1 = in.height - int(in.height * bottom);
  Pixels out = blank(x1 - x0, y1 - y0);
  for (int y = 0; y < out.height; ++y)
    std::memcpy(out.Row(y), in.Row(y + y0) + 4 * x0, 4 * out.width);
  return out;
}

Pixels mapped(const Pixels& in, const std::function<void(uint8_t*)>& f) {
  Pixels out = toRGBA(in);
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) f(out.Row(y) + 4 * x);
  }
  return out;
}

Pixels brighterWithContrast(const Pixels& in) {
  return mapped(in, [](uint8_t* p) {
    for (int k = 0; k < 3; ++k)
      p[k] = uint8_t(std::clamp((p[k] - 128) * 1.1 + 128 + 12, 0.0, 255.0));
  });
}

// Luma of ITU-R BT.709, as common image tools convert to grey.
Pixels grey(const Pixels& in) {
  return mapped(in, [](uint8_t* p) {
    p[0] = p[1] = p[2] = uint8_t((2126 * p[0] + 7152 * p[1] + 722 * p[2] + 5000) / 10000);
  });
}

// A small signature in the lower right corner: a dark box of marks, about an eighth wide.
Pixels withSignature(const Pixels& in) {
  Pixels out = toRGBA(in);
  const int w = std::max(4, out.width / 8), h = std::max(2, out.height / 20);
  const uint8_t ink[4] = {30, 10, 10, 255};
  for (int x = out.width - w - w / 4; x < out.width - w / 4; x += 6) {
    fill(out, x, out.height - h - h / 2, x + 3, out.height - h / 2, ink);
  }
  return out;
}

Pixels throughJpeg(const Pixels& in) {
  return decode(bench::writeJpeg(in.width, in.height, 60, [&](int y, uint8_t* row) {
    const uint8_t* s = in.Row(y);
    for (int x = 0; x < in.width; ++x) {
      // Flattened on white, as a JPEG saved from a transparent picture is.
      for (int k = 0; k < 3; ++k) {
        row[3 * x + k] = uint8_t((s[4 * x + k] * s[4 * x + 3] + 255 * (255 - s[4 * x + 3])) / 255);
      }
    }
  }));
}

Pixels throughLossyWebp(const Pixels& in) {
  uint8_t* out = nullptr;
  const size_t size = WebPEncodeRGBA(in.data.get(), in.width, in.height, int(in.stride), 70, &out);
  if (size == 0) die("lossy WebP encoding failed");
  std::vector<uint8_t> file(out, out + size);
  WebPFree(out);
  return decode(file);
}

struct Transform {
  const char* name;
  std::function<Pixels(const Pixels&)> apply;
};

const std::vector<Transform>& transforms() {
  static const std::vector<Transform> list = {
      {"50 %", [](const Pixels& p) { return scaled(p, 2); }},
      {"25 %", [](const Pixels& p) { return scaled(p, 4); }},
      {"JPEG 60", throughJpeg},
      {"lossy WebP 70", throughLossyWebp},
      {"3 % cropped off one edge", [](const Pixels& p) { return cropped(p, 0.03, 0, 0, 0); }},
      {"3 % cropped off two edges", [](const Pixels& p) { return cropped(p, 0, 0.03, 0.03, 0); }},
      {"brighter, more contrast", brighterWithContrast},
      {"signed in a corner", withSignature},
      {"grey", grey},
  };
  return list;
}

// The alternative: each of 8 rows of 9 cells (luminance averages) gives 8 bits, whether a cell is
// brighter than its right neighbour.
uint64_t differenceHash(const Pixels& p) {
  uint64_t sums[8][9] = {};
  int counts[8][9] = {};
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) {
      const uint8_t* c = p.Row(y) + 4 * x;
      const int a = c[3];
      int lum = 0;
      for (int k = 0; k < 3; ++k) lum += (c[k] * a + 255 * (255 - a)) / 255;
      sums[y * 8 / p.height][x * 9 / p.width] += uint64_t(lum);
      ++counts[y * 8 / p.height][x * 9 / p.width];
    }
  }
  uint64_t hash = 0;
  for (int i = 0; i < 8; ++i) {
    for (int j = 0; j < 8; ++j) {
      const uint64_t left = sums[i][j] * uint64_t(std::max(1, counts[i][j + 1]));
      const uint64_t right = sums[i][j + 1] * uint64_t(std::max(1, counts[i][j]));
      if (left > right) hash |= uint64_t{1} << (i * 8 + j);
    }
  }
  return hash;
}

std::vector<uint8_t> readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) die("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), {}};
}

struct Scored {
  std::vector<uint64_t> originals;
  std::vector<std::vector<uint64_t>> copies;  // per transform, per original
};

void report(const char* title, const Scored& s, const std::vector<int>& thresholds) {
  const size_t n = s.originals.size();
  std::vector<int> pairDistances;
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = i + 1; j < n; ++j) {
      pairDistances.push_back(std::popcount(s.originals[i] ^ s.originals[j]));
    }
  }
  std::cout << "\n" << title << "\n\n| threshold | found | wrongly proposed |";
  for (const auto& t : transforms()) std::cout << " " << t.name << " |";
  std::cout << "\n|---:|---:|---:|";
  for (size_t k = 0; k < transforms().size(); ++k) std::cout << "---:|";
  std::cout << "\n";
  for (int threshold : thresholds) {
    size_t found = 0, copies = 0;
    std::string perTransform;
    for (const auto& byTransform : s.copies) {
      size_t foundHere = 0;
      for (size_t i = 0; i < n; ++i) {
        if (std::popcount(s.originals[i] ^ byTransform[i]) <= threshold) ++foundHere;
      }
      found += foundHere;
      copies += n;
      perTransform += fmt::format(" {:.1f} % |", 100.0 * foundHere / n);
    }
    const auto wrong = std::count_if(pairDistances.begin(), pairDistances.end(),
                                     [&](int d) { return d <= threshold; });
    std::cout << fmt::format("| {} | {:.2f} % | {:.3f} % ({} of {}) |{}\n", threshold,
                             100.0 * found / copies, 100.0 * wrong / pairDistances.size(), wrong,
                             pairDistances.size(), perTransform);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int generatedCount = argc > 1 ? std::atoi(argv[1]) : 400;
  const fs::path testdata = fs::path(VISTRELLE_SOURCE_DIR) / ".." / "shared" / "testdata";
  std::vector<Pixels> originals;
  // Pictures of the test data that are not the same picture in another encoding.
  for (const char* name : {"jpeg/testorig.jpg", "webp/lossy_alpha1.webp", "webp/bug3.webp",
                           "webp/lossless1.webp", "png/basn2c08.png", "png/basn6a08.png"}) {
    originals.push_back(decode(readFile(testdata / name)));
  }
  Random random;
  for (int i = 0; i < generatedCount; ++i) originals.push_back(generated(random));

  Scored signature, difference;
  signature.copies.resize(transforms().size());
  difference.copies.resize(transforms().size());
  double signatureSeconds = 0;
  int64_t pixelsSigned = 0;
  for (const auto& original : originals) {
    const auto started = std::chrono::steady_clock::now();
    signature.originals.push_back(utils::ComputeImageSignature(original));
    signatureSeconds +=
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    pixelsSigned += int64_t(original.width) * original.height;
    difference.originals.push_back(differenceHash(original));
    for (size_t t = 0; t < transforms().size(); ++t) {
      const Pixels copy = transforms()[t].apply(original);
      signature.copies[t].push_back(utils::ComputeImageSignature(copy));
      difference.copies[t].push_back(differenceHash(copy));
    }
  }
  std::cout << fmt::format(
      "{} originals ({} generated, {} from the test data), {} transformed copies; the signature "
      "took {:.1f} ns a pixel\n",
      originals.size(), generatedCount, originals.size() - size_t(generatedCount),
      originals.size() * transforms().size(), 1e9 * signatureSeconds / double(pixelsSigned));
  const std::vector<int> thresholds = {4, 6, 8, 10, 12, 14, 16};
  report("DCT signature of 32 x 32 cells (63 bits)", signature, thresholds);
  report("Difference hash of 9 x 8 cells (64 bits)", difference, thresholds);
  return 0;
}
