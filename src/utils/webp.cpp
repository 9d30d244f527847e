#include "utils/webp.hpp"

#include <webp/encode.h>

#include <algorithm>
#include <memory>

#include <fmt/format.h>

#include "app/platform_memory.hpp"
#include "app/platform_time.hpp"
#include "app/standard_error.hpp"
#include "utils/base64.hpp"
#include "utils/temporary_files.hpp"
#include "utils/thumbnails.hpp"

namespace vistrelle::utils {

namespace {

// Lossy effort for thumbnails: 0 is fastest, 6 smallest. At quality 80, effort 2 takes about a
// third of the time of 4 for files some 4 % larger (3 is half the time for the same size); the
// thumbnails ride on every registration, so their time counts more than those bytes.
constexpr int kThumbnailMethod = 2;

// The base64 text of a data URL: everything after the first comma up to the next comma, if any.
std::optional<std::string_view> dataURLPayload(std::string_view dataURL) {
  const size_t first = dataURL.find(',');
  if (first == std::string_view::npos) return std::nullopt;
  std::string_view rest = dataURL.substr(first + 1);
  return rest.substr(0, rest.find(','));
}

// WebP pictures in libwebp's own allocation, freed on every path.
struct Picture {
  WebPPicture picture;
  WebPMemoryWriter writer;
  bool opaqueSource = false;  // imported from gray or RGB rows
  Picture() {
    WebPPictureInit(&picture);
    WebPMemoryWriterInit(&writer);
  }
  ~Picture() {
    WebPPictureFree(&picture);
    WebPMemoryWriterClear(&writer);
  }
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;
};

// Refuses buffers the encoder must not be handed.
bool plausible(const Pixels& pixels) {
  if (!pixels.data || pixels.size == 0 || pixels.width <= 0 || pixels.height <= 0 ||
      pixels.stride == 0) {
    return false;
  }
  // Every row, the last included, must lie inside the buffer.
  const size_t tight = static_cast<size_t>(pixels.width) * pixels.BytesPerPixel();
  return pixels.stride >= tight && pixels.size >= pixels.stride * (pixels.height - 1) + tight;
}

Pixels grayToRGB(const Pixels& gray) {
  Pixels rgb = AllocatePixels(PixelForm::RGB, gray.width, gray.height);
  for (int y = 0; y < gray.height; ++y) {
    const uint8_t* in = gray.Row(y);
    uint8_t* out = rgb.Row(y);
    for (int x = 0; x < gray.width; ++x, out += 3) out[0] = out[1] = out[2] = in[x];
  }
  return rgb;
}

const char* encodingError(WebPEncodingError code) {
  switch (code) {
    case VP8_ENC_ERROR_OUT_OF_MEMORY:
    case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY:
      return "out of memory";
    case VP8_ENC_ERROR_BAD_DIMENSION:
      return "bad dimension";
    case VP8_ENC_ERROR_USER_ABORT:
      return "aborted";
    default:
      return "encoder failure";
  }
}

}  // namespace

namespace {

// Takes the pixels into the picture as ARGB, the form both encoders start from; the pixel buffer
// is released as soon as libwebp has its copy. Gray is spread to R = G = B first.
std::expected<void, std::string> importPicture(Picture& p, Pixels pixels) {
  if (!plausible(pixels)) return std::unexpected("webp: empty or malformed pixel buffer");
  if (pixels.form == PixelForm::Gray) {
    pixels = grayToRGB(pixels);  // the gray buffer goes here
  }
  const bool rgba = pixels.form == PixelForm::RGBA;
  p.picture.use_argb = 1;
  p.picture.width = pixels.width;
  p.picture.height = pixels.height;
  const int stride = static_cast<int>(pixels.stride);
  const int imported = rgba ? WebPPictureImportRGBA(&p.picture, pixels.data.get(), stride)
                            : WebPPictureImportRGB(&p.picture, pixels.data.get(), stride);
  if (!imported) return std::unexpected("webp: out of memory");
  p.opaqueSource = !rgba;
  return {};
}

// Runs the encoder into the picture's memory writer and hands the bytes over.
std::expected<WebpData, std::string> encode(const WebPConfig& config, Picture& p) {
  p.picture.writer = WebPMemoryWrite;
  p.picture.custom_ptr = &p.writer;
  if (!WebPEncode(&config, &p.picture)) {
    return std::unexpected(fmt::format("webp: {}", encodingError(p.picture.error_code)));
  }
  if (p.writer.size == 0) return std::unexpected("webp: empty output");
  return WebpData(std::exchange(p.writer.mem, nullptr), std::exchange(p.writer.size, 0));
}

// Gray and RGB: what WebPEncodeLosslessRGB does (default preset at its quality 70, lossless, ARGB
// picture), spelled out so the pixels can be released before the encoder allocates. RGBA: the
// default preset at quality 100. The picture's pixels stay as they were, apart from the colour
// under fully transparent pixels.
std::expected<WebpData, std::string> encodeLossless(Picture& p) {
  WebPConfig config;
  if (!WebPConfigPreset(&config, WEBP_PRESET_DEFAULT, p.opaqueSource ? 70.f : 100.f)) {
    return std::unexpected("webp: incompatible libwebp");
  }
  config.lossless = 1;
  config.exact = 0;  // colour under fully transparent pixels may change
  config.method = 4;
  config.thread_level = 0;
  return encode(config, p);
}

// The thumbnails of an ARGB picture, largest first. Each size is scaled from the one above it,
// which costs a fraction of scaling every size from the full picture and looks the same with
// libwebp's area-averaging scaler. Scaling premultiplies its source in place, so a picture is
// only scaled from once it has been encoded, and is encoded through a view that leaves its pixels
// alone.
std::expected<std::vector<Thumbnail>, std::string> encodeThumbnails(WebPPicture& source,
                                                                    const app::Context& ctx) {
  WebPConfig config;
  if (!WebPConfigPreset(&config, WEBP_PRESET_DEFAULT, 80.f)) {
    return std::unexpected("webp: incompatible libwebp");
  }
  config.method = kThumbnailMethod;
  // A picture with transparency has its alpha plane coded losslessly, which takes longer than the
  // lossy colour: a second thread codes it beside the colour (no effect on the bytes). libwebp
  // starts a thread for each picture, and each such thread's arena would keep what it freed.
  config.thread_level = 1;
  app::ReturningFreedMemory returning;

  std::vector<Thumbnail> thumbnails;
  const std::vector<int> widths = ThumbnailWidths(source.width);
  std::unique_ptr<Picture> previous;
  for (auto width = widths.rbegin(); width != widths.rend(); ++width) {
    auto scaled = std::make_unique<Picture>();
    const WebPPicture& from = previous ? previous->picture : source;
    // The height from the full picture's proportions, so rounding does not add up down the line.
    const int height = std::max(
        1, static_cast<int>((int64_t{source.height} * *width + source.width / 2) / source.width));
    if (!WebPPictureView(&from, 0, 0, from.width, from.height, &scaled->picture) ||
        !WebPPictureRescale(&scaled->picture, *width, height)) {
      return std::unexpected("webp: out of memory");
    }
    Picture view;
    if (!WebPPictureView(&scaled->picture, 0, 0, *width, scaled->picture.height, &view.picture)) {
      return std::unexpected("webp: out of memory");
    }
    view.picture.user_data = const_cast<app::Context*>(&ctx);
    view.picture.progress_hook = [](int, const WebPPicture* picture) {
      return static_cast<const app::Context*>(picture->user_data)->Cancelled() ? 0 : 1;
    };
    auto encoded = encode(config, view);
    if (!encoded) return std::unexpected(encoded.error());
    thumbnails.push_back({*width, std::move(*encoded)});
    previous = std::move(scaled);
  }
  return thumbnails;
}

}  // namespace

WebpData& WebpData::operator=(WebpData&& other) noexcept {
  if (this != &other) {
    WebPFree(bytes_);
    bytes_ = std::exchange(other.bytes_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

WebpData::~WebpData() {
  WebPFree(bytes_);
}

std::expected<WebpData, std::string> EncodeLosslessWebp(Pixels pixels) {
  Picture p;
  if (auto imported = importPicture(p, std::move(pixels)); !imported) {
    return std::unexpected(imported.error());
  }
  return encodeLossless(p);
}

std::expected<std::vector<Thumbnail>, std::string> EncodeThumbnails(Pixels pixels,
                                                                    const app::Context& ctx) {
  Picture p;
  if (auto imported = importPicture(p, std::move(pixels)); !imported) {
    return std::unexpected(imported.error());
  }
  return encodeThumbnails(p.picture, ctx);
}

std::expected<std::vector<uint8_t>, std::string> DecodeDataURL(std::string_view dataURL) {
  const auto payload = dataURLPayload(dataURL);
  if (!payload) return std::unexpected("data URL without a comma");
  auto file = DecodeBase64(*payload);
  if (!file) return std::unexpected("invalid base64");
  return std::move(*file);
}

std::expected<ImageSignature, std::string> SaveIllustAsWebp(
    std::string_view illustID, std::vector<uint8_t> file, const std::filesystem::path& directory,
    const std::filesystem::path& thumbsDirectory) {
  auto pixels = DecodeImage(file);
  // The encoder's working memory is the peak; the file bytes are done with.
  std::vector<uint8_t>().swap(file);
  if (!pixels) return std::unexpected(pixels.error());
  // Before libwebp takes the pixels over: a fraction of a percent of the encode
  // (bench/similar_search).
  const ImageSignature signature = ComputeImageSignature(*pixels);

  Picture p;
  if (auto imported = importPicture(p, std::move(*pixels)); !imported) {
    return std::unexpected(imported.error());
  }
  // The encoder's working memory is many times the picture's: the file, the decoder's buffers and
  // whatever earlier requests left free in the arenas go back to the system before it starts.
  app::ReturnFreeMemory();
  auto encoded = encodeLossless(p);
  if (!encoded) return std::unexpected(encoded.error());
  auto written = WriteFileAtomically(directory / (std::string(illustID) + ".webp"), encoded->data(),
                                     encoded->size());
  if (!written) return std::unexpected(written.error());
  if (thumbsDirectory.empty()) return signature;
  encoded = WebpData{};

  // The lossless encoding is done, so the same picture feeds the thumbnails: no second decode.
  auto thumbnails = encodeThumbnails(p.picture, app::Context::Background());
  if (auto saved = thumbnails ? SaveThumbnails(thumbsDirectory, illustID, *thumbnails)
                              : std::unexpected(thumbnails.error());
      !saved) {
    app::WriteStandardError(app::LogTimestamp() + " サムネイルを作成できませんでした: " +
                            std::string(illustID) + ": " + saved.error() + "\n");
  }
  return signature;
}

}  // namespace vistrelle::utils
