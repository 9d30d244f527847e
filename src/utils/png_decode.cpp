// PNG decoding through libpng. libpng reports errors by longjmp, and its default handler aborts
// the process when no jump target is set; a corrupt upload must fail only its own request, so the
// handlers below record the message and jump back into DecodePng, which cleans up.

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "utils/image_decode.hpp"

namespace vistrelle::utils {

namespace {

enum class PngTarget {
  Gray,      // grayscale without transparency: 8-bit samples as they are
  Straight,  // opaque 8-bit truecolour: RGBA with alpha 255, values as they are
  Premultiplied8,
  Premultiplied16,
};

// Everything that must survive a longjmp lives here, on the heap: between setjmp and the jump no
// C++ object with a destructor may be created on the stack, and locals changed after setjmp would
// be indeterminate afterwards.
struct PngJob {
  std::span<const uint8_t> input;
  size_t offset = 0;
  png_structp png = nullptr;
  png_infop info = nullptr;
  char message[200] = "";
  Pixels pixels;
  std::unique_ptr<uint8_t[]> wide;  // 16-bit rows before they are brought to 8 bits
  std::vector<png_bytep> rows;

  ~PngJob() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

[[noreturn]] void onPngError(png_structp png, png_const_charp message) {
  auto* job = static_cast<PngJob*>(png_get_error_ptr(png));
  std::snprintf(job->message, sizeof job->message, "png: %s", message);
  png_longjmp(png, 1);
}

void onPngWarning(png_structp, png_const_charp) {}  // ancillary damage is not worth a line

void readPngBytes(png_structp png, png_bytep out, size_t length) {
  auto* job = static_cast<PngJob*>(png_get_io_ptr(png));
  if (job->input.size() - job->offset < length) png_error(png, "unexpected end of file");
  std::memcpy(out, job->input.data() + job->offset, length);
  job->offset += length;
}

void premultiplyRow8(uint8_t* row, int width) {
  for (int x = 0; x < width; ++x, row += 4) {
    const uint32_t a = row[3];
    if (a == 255) continue;
    row[0] = Premultiply8(row[0], a);
    row[1] = Premultiply8(row[1], a);
    row[2] = Premultiply8(row[2], a);
  }
}

// 16-bit big-endian R G B A to premultiplied 8-bit R G B A.
void premultiplyRow16(const uint8_t* in, uint8_t* out, int width) {
  for (int x = 0; x < width; ++x, in += 8, out += 4) {
    const uint32_t a = static_cast<uint32_t>(in[6]) << 8 | in[7];
    for (int c = 0; c < 3; ++c) {
      out[c] = Premultiply16(static_cast<uint32_t>(in[2 * c]) << 8 | in[2 * c + 1], a);
    }
    out[3] = static_cast<uint8_t>(a >> 8);
  }
}

// Sets up libpng's transformations so that every row arrives as the target form expects it.
PngTarget chooseTarget(png_structp png, png_infop info) {
  const int colorType = png_get_color_type(png, info);
  const int depth = png_get_bit_depth(png, info);
  const bool transparencyChunk = png_get_valid(png, info, PNG_INFO_tRNS) != 0;

  if (colorType == PNG_COLOR_TYPE_GRAY && !transparencyChunk) {
    if (depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (depth == 16) png_set_strip_16(png);  // keeps the high byte
    return PngTarget::Gray;
  }
  if (colorType == PNG_COLOR_TYPE_RGB && depth == 8 && !transparencyChunk) {
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    return PngTarget::Straight;
  }
  // Palettes, low bit depths and transparency chunks become full 8- or 16-bit RGBA, with the
  // transparency chunk compared against the samples before any of them is widened or cut.
  png_set_expand(png);
  if (!(colorType & PNG_COLOR_MASK_COLOR)) png_set_gray_to_rgb(png);
  if (!(colorType & PNG_COLOR_MASK_ALPHA) && !transparencyChunk) {
    png_set_filler(png, 0xFFFF, PNG_FILLER_AFTER);
  }
  return depth == 16 ? PngTarget::Premultiplied16 : PngTarget::Premultiplied8;
}

// The size from the IHDR chunk, which the PNG format requires to come first: a size WebP cannot
// hold is refused before libpng looks at anything else.
std::optional<std::string> checkPngSize(std::span<const uint8_t> file) {
  if (file.size() < 24 || std::memcmp(file.data() + 12, "IHDR", 4) != 0) return std::nullopt;
  auto word = [&](size_t at) {
    return uint32_t(file[at]) << 24 | uint32_t(file[at + 1]) << 16 | uint32_t(file[at + 2]) << 8 |
           file[at + 3];
  };
  const uint32_t width = word(16), height = word(20);
  if (width <= kMaxImageDimension && height <= kMaxImageDimension) return std::nullopt;
  return fmt::format("png: unsupported size {}x{}", width, height);
}

}  // namespace

std::expected<Pixels, std::string> DecodePng(std::span<const uint8_t> file) {
  if (auto tooLarge = checkPngSize(file)) return std::unexpected(std::move(*tooLarge));
  auto job = std::make_unique<PngJob>();
  job->input = file;
  job->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, job.get(), onPngError, onPngWarning);
  if (!job->png) return std::unexpected("png: out of memory");
  job->info = png_create_info_struct(job->png);
  if (!job->info) return std::unexpected("png: out of memory");
  png_set_read_fn(job->png, job.get(), readPngBytes);
  png_set_user_limits(job->png, kMaxImageDimension, kMaxImageDimension);

  if (setjmp(png_jmpbuf(job->png))) return std::unexpected(std::string(job->message));

  png_read_info(job->png, job->info);
  const png_uint_32 width = png_get_image_width(job->png, job->info);
  const png_uint_32 height = png_get_image_height(job->png, job->info);
  if (width == 0 || height == 0 || width > kMaxImageDimension || height > kMaxImageDimension) {
    std::snprintf(job->message, sizeof job->message, "png: unsupported size %ux%u", width, height);
    return std::unexpected(std::string(job->message));
  }
  const PngTarget target = chooseTarget(job->png, job->info);
  const int passes = png_set_interlace_handling(job->png);
  png_read_update_info(job->png, job->info);

  const PixelForm form = target == PngTarget::Gray ? PixelForm::Gray : PixelForm::RGBA;
  job->pixels = AllocatePixels(form, width, height);
  const size_t decodedRow = png_get_rowbytes(job->png, job->info);
  const size_t expectedRow = target == PngTarget::Premultiplied16 ? width * 8 : job->pixels.stride;
  if (decodedRow != expectedRow) png_error(job->png, "unexpected row layout");

  Pixels& out = job->pixels;
  if (target != PngTarget::Premultiplied16) {
    // 8-bit rows land in place; only colour under partial alpha is then rewritten.
    job->rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y) job->rows[y] = out.Row(static_cast<int>(y));
    png_read_image(job->png, job->rows.data());
    if (target == PngTarget::Premultiplied8) {
      for (png_uint_32 y = 0; y < height; ++y)
        premultiplyRow8(out.Row(static_cast<int>(y)), out.width);
    }
  } else if (passes == 1) {
    // 16-bit rows go through one row of scratch space instead of a second full image.
    job->wide = std::make_unique_for_overwrite<uint8_t[]>(decodedRow);
    for (png_uint_32 y = 0; y < height; ++y) {
      png_read_row(job->png, job->wide.get(), nullptr);
      premultiplyRow16(job->wide.get(), out.Row(static_cast<int>(y)), out.width);
    }
  } else {
    // Interlaced passes revisit every row, so the whole 16-bit image is needed at once.
    job->wide = std::make_unique_for_overwrite<uint8_t[]>(decodedRow * height);
    job->rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y) job->rows[y] = job->wide.get() + y * decodedRow;
    png_read_image(job->png, job->rows.data());
    for (png_uint_32 y = 0; y < height; ++y) {
      premultiplyRow16(job->rows[y], out.Row(static_cast<int>(y)), out.width);
    }
  }
  // The rest of the file up to IEND must be there too: a file cut short is refused.
  png_read_end(job->png, nullptr);
  return std::move(job->pixels);
}

}  // namespace vistrelle::utils
