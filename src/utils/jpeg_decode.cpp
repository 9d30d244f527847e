// JPEG decoding through libjpeg-turbo. libjpeg's default error_exit calls exit(), which would end
// the whole server over one bad upload; the handlers below record the message and jump back into
// DecodeJpeg instead, which then releases the decompressor.

#include <cstdio>  // jpeglib.h needs FILE and size_t first

#include <jpeglib.h>

#include <jerror.h>  // after jpeglib.h, whose configuration decides which codes exist

#include <csetjmp>
#include <cstring>
#include <vector>

#include "utils/image_decode.hpp"

namespace vistrelle::utils {

namespace {

// Everything that must survive a longjmp lives here, on the heap (see the PNG decoder).
struct JpegJob {
  jpeg_decompress_struct cinfo{};
  jpeg_error_mgr errors{};
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX + 8] = "";
  Pixels pixels;
  std::vector<JSAMPROW> rows;

  ~JpegJob() { jpeg_destroy_decompress(&cinfo); }
};

[[noreturn]] void failJpeg(j_common_ptr cinfo) {
  auto* job = static_cast<JpegJob*>(cinfo->client_data);
  char text[JMSG_LENGTH_MAX];
  (*cinfo->err->format_message)(cinfo, text);
  std::snprintf(job->message, sizeof job->message, "jpeg: %s", text);
  std::longjmp(job->jump, 1);
}

// libjpeg only warns about damaged entropy-coded data and fills what is missing with gray; an
// image that was cut short or corrupted is refused instead of stored with a gray band.
void onJpegMessage(j_common_ptr cinfo, int level) {
  if (level >= 0) return;  // trace messages
  switch (cinfo->err->msg_code) {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_MUST_RESYNC:
      failJpeg(cinfo);
    default:
      cinfo->err->num_warnings++;
  }
}

void ignoreJpegOutput(j_common_ptr) {}

// CMYK as libjpeg delivers it, with the Adobe convention already undone (255 = no ink), to
// opaque RGB: each of C, M, Y is taken with K by the premultiplied rule, as (255 - ink) * (255 -
// black) at 16 bits keeps its high byte.
void cmykRowToRgba(uint8_t* row, int width, bool inverted) {
  for (int x = 0; x < width; ++x, row += 4) {
    uint32_t c = row[0], m = row[1], y = row[2], k = row[3];
    if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
    row[0] = Premultiply8(c, k);
    row[1] = Premultiply8(m, k);
    row[2] = Premultiply8(y, k);
    row[3] = 255;
  }
}

}  // namespace

std::expected<Pixels, std::string> DecodeJpeg(std::span<const uint8_t> file) {
  auto job = std::make_unique<JpegJob>();
  j_decompress_ptr cinfo = &job->cinfo;
  cinfo->err = jpeg_std_error(&job->errors);
  job->errors.error_exit = failJpeg;
  job->errors.emit_message = onJpegMessage;
  job->errors.output_message = ignoreJpegOutput;

  if (setjmp(job->jump)) return std::unexpected(std::string(job->message));

  jpeg_create_decompress(cinfo);
  cinfo->client_data = job.get();
  jpeg_mem_src(cinfo, file.data(), static_cast<unsigned long>(file.size()));
  if (jpeg_read_header(cinfo, TRUE) != JPEG_HEADER_OK) {
    return std::unexpected("jpeg: no image in the file");
  }
  if (cinfo->image_width == 0 || cinfo->image_height == 0 ||
      cinfo->image_width > kMaxImageDimension || cinfo->image_height > kMaxImageDimension) {
    std::snprintf(job->message, sizeof job->message, "jpeg: unsupported size %ux%u",
                  cinfo->image_width, cinfo->image_height);
    return std::unexpected(std::string(job->message));
  }

  PixelForm form;
  switch (cinfo->jpeg_color_space) {
    case JCS_GRAYSCALE:
      cinfo->out_color_space = JCS_GRAYSCALE;
      form = PixelForm::Gray;
      break;
    case JCS_YCbCr:
    case JCS_RGB:
      cinfo->out_color_space = JCS_RGB;  // JFIF's full-range BT.601 equations for YCbCr
      form = PixelForm::RGB;
      break;
    case JCS_CMYK:
    case JCS_YCCK:
      cinfo->out_color_space = JCS_CMYK;
      form = PixelForm::RGBA;
      break;
    default:
      return std::unexpected("jpeg: unsupported colour space");
  }

  jpeg_start_decompress(cinfo);
  job->pixels = AllocatePixels(form, cinfo->output_width, cinfo->output_height);
  Pixels& out = job->pixels;
  if (static_cast<size_t>(cinfo->output_width) * cinfo->output_components != out.stride) {
    return std::unexpected("jpeg: unexpected row layout");
  }
  job->rows.resize(out.height);
  for (int y = 0; y < out.height; ++y) job->rows[y] = out.Row(y);
  while (cinfo->output_scanline < cinfo->output_height) {
    jpeg_read_scanlines(cinfo, job->rows.data() + cinfo->output_scanline,
                        cinfo->output_height - cinfo->output_scanline);
  }
  if (form == PixelForm::RGBA) {
    // Adobe's APP14 marker says the file stores CMYK inverted, as Photoshop writes it.
    const bool inverted = cinfo->saw_Adobe_marker;
    for (int y = 0; y < out.height; ++y) cmykRowToRgba(out.Row(y), out.width, inverted);
  }
  jpeg_finish_decompress(cinfo);
  return std::move(job->pixels);
}

}  // namespace vistrelle::utils
