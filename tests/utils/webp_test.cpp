#include "utils/webp.hpp"

#include <gtest/gtest.h>
#include <webp/encode.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "support/images.hpp"
#include "support/sandbox.hpp"

namespace vistrelle::utils {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::DataURL;
using testing::Decoded;
using testing::TestdataPath;

// libjpeg-turbo's integer IDCT and colour conversion are exact between runs, but the decoded
// values are only required to follow the standard, so comparisons allow one level of difference.
constexpr int kJpegTolerance = 1;

class SaveIllustAsWebpTest : public ::testing::Test {
 protected:
  // Registration's two steps: the file out of the data URL, then the file stored.
  std::expected<ImageSignature, std::string> Save(const std::string& dataURL,
                                                  std::string_view id = "id") {
    auto file = DecodeDataURL(dataURL);
    if (!file) return std::unexpected(file.error());
    return SaveIllustAsWebp(id, std::move(*file), dir());
  }
  std::expected<ImageSignature, std::string> SaveFile(const Bytes& file) {
    return SaveIllustAsWebp("id", file, dir());
  }

  const fs::path& dir() const { return sandbox_.path(); }
  fs::path Stored(std::string_view id = "id") const { return dir() / (std::string(id) + ".webp"); }

  std::vector<std::string> Listing() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir())) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // A refusal leaves the directory as it was: no file, no temporary left behind.
  void ExpectRefused(const std::expected<ImageSignature, std::string>& result) {
    EXPECT_FALSE(result.has_value());
    EXPECT_TRUE(Listing().empty()) << "left behind: " << Listing().front();
  }

 private:
  testing::Sandbox sandbox_;
};

// ---- PNG --------------------------------------------------------------------------------------

// What the stored pixels must be, from a second reading of the file: every sample widened to
// 16 bits by libpng (transparency chunk as alpha), then the rule: colour premultiplied at 16 bits
// and cut to the high byte. Opaque pixels reduce to the high byte of each sample, which is also the
// rule for grayscale and opaque 8-bit truecolour.
Decoded ExpectedPng(const fs::path& path) {
  const Bytes file = testing::ReadBytes(path);
  // The simplified API would apply gamma; the low-level one keeps the samples as they are.
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  struct Source {
    const Bytes* bytes;
    size_t offset;
  } source{&file, 0};
  png_set_read_fn(png, &source, [](png_structp p, png_bytep out, size_t n) {
    auto* s = static_cast<Source*>(png_get_io_ptr(p));
    std::memcpy(out, s->bytes->data() + s->offset, n);
    s->offset += n;
  });
  png_read_info(png, info);
  png_set_expand(png);
  png_set_expand_16(png);
  png_set_gray_to_rgb(png);
  png_set_filler(png, 0xFFFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const int width = static_cast<int>(png_get_image_width(png, info));
  const int height = static_cast<int>(png_get_image_height(png, info));
  Bytes wide(size_t(width) * height * 8);
  std::vector<png_bytep> rows(height);
  for (int y = 0; y < height; ++y) rows[y] = wide.data() + size_t(y) * width * 8;
  png_read_image(png, rows.data());
  png_destroy_read_struct(&png, &info, nullptr);

  Decoded expected{width, height, Bytes(size_t(width) * height * 4)};
  for (size_t i = 0; i < size_t(width) * height; ++i) {
    auto sample = [&](int c) {
      return uint32_t(wide[i * 8 + 2 * c]) << 8 | wide[i * 8 + 2 * c + 1];
    };
    const uint32_t a = sample(3);
    for (int c = 0; c < 3; ++c) expected.rgba[i * 4 + c] = uint8_t(sample(c) * a / 65535 >> 8);
    expected.rgba[i * 4 + 3] = uint8_t(a >> 8);
  }
  return expected;
}

// Compares pixel by pixel; the colour under alpha 0 is the encoder's to choose.
void ExpectPixels(const Decoded& got, const Decoded& want, int tolerance = 0) {
  ASSERT_EQ(got.width, want.width);
  ASSERT_EQ(got.height, want.height);
  int reported = 0;
  for (int y = 0; y < got.height; ++y) {
    for (int x = 0; x < got.width; ++x) {
      const uint8_t* g = got.At(x, y);
      const uint8_t* w = want.At(x, y);
      const int channels = w[3] == 0 ? 1 : 4;
      for (int c = 3; c > 3 - channels; --c) {
        if (std::abs(int(g[c]) - int(w[c])) > tolerance && reported++ < 5) {
          ADD_FAILURE() << "pixel (" << x << "," << y << ") channel " << c << ": got " << int(g[c])
                        << ", want " << int(w[c]);
        }
      }
    }
  }
  EXPECT_EQ(reported, 0);
}

std::vector<std::string> suiteFiles(const std::string& folder, const std::string& extension) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(TestdataPath(folder))) {
    if (entry.path().extension() == extension) names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string paramName(const ::testing::TestParamInfo<std::string>& info) {
  std::string name = info.param.substr(0, info.param.rfind('.'));
  std::replace_if(
      name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
  return name;
}

class PngSuite : public SaveIllustAsWebpTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(PngSuite, StoresPixelsByTheConversionRules) {
  const fs::path path = TestdataPath("png/" + GetParam());
  ASSERT_TRUE(SaveFile(testing::ReadBytes(path)));
  ExpectPixels(testing::DecodeWebpFile(Stored()), ExpectedPng(path));
}

INSTANTIATE_TEST_SUITE_P(Files, PngSuite, ::testing::ValuesIn(suiteFiles("png", ".png")),
                         paramName);

TEST_F(SaveIllustAsWebpTest, PremultipliesPartialAlphaAndKeepsOpaqueColour) {
  const uint8_t pixels[] = {200, 100, 50, 128, 10, 20, 30, 0, 1, 2, 3, 255, 255, 255, 255, 1};
  ASSERT_TRUE(SaveFile(testing::WritePng(4, 1, PNG_FORMAT_RGBA, pixels)));
  const Decoded got = testing::DecodeWebpFile(Stored());
  EXPECT_EQ(Bytes(got.At(0, 0), got.At(0, 0) + 4), (Bytes{100, 50, 25, 128}));
  EXPECT_EQ(got.At(1, 0)[3], 0);
  EXPECT_EQ(Bytes(got.At(2, 0), got.At(2, 0) + 4), (Bytes{1, 2, 3, 255}));
  EXPECT_EQ(Bytes(got.At(3, 0), got.At(3, 0) + 4), (Bytes{1, 1, 1, 1}));
}

TEST_F(SaveIllustAsWebpTest, Cuts16BitGrayToTheHighByte) {
  const uint16_t pixels[] = {0x12AB, 0xFFFF, 0x00FF};
  ASSERT_TRUE(SaveFile(testing::WritePng(3, 1, PNG_FORMAT_LINEAR_Y, pixels)));
  const Decoded got = testing::DecodeWebpFile(Stored());
  EXPECT_EQ(Bytes(got.At(0, 0), got.At(0, 0) + 4), (Bytes{0x12, 0x12, 0x12, 255}));
  EXPECT_EQ(Bytes(got.At(1, 0), got.At(1, 0) + 4), (Bytes{255, 255, 255, 255}));
  EXPECT_EQ(Bytes(got.At(2, 0), got.At(2, 0) + 4), (Bytes{0, 0, 0, 255}));
}

TEST_F(SaveIllustAsWebpTest, KeepsOpaqueTruecolourExactly) {
  Bytes pixels(64 * 64 * 3);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 37 + i / 7);
  ASSERT_TRUE(SaveFile(testing::WritePng(64, 64, PNG_FORMAT_RGB, pixels.data())));
  const Decoded got = testing::DecodeWebpFile(Stored());
  for (size_t i = 0; i < 64 * 64; ++i) {
    ASSERT_EQ(Bytes(got.rgba.begin() + i * 4, got.rgba.begin() + i * 4 + 3),
              Bytes(pixels.begin() + i * 3, pixels.begin() + i * 3 + 3));
    ASSERT_EQ(got.rgba[i * 4 + 3], 255);
  }
}

// ---- JPEG -------------------------------------------------------------------------------------

Decoded referenceJpeg(const Bytes& file) {
  jpeg_decompress_struct cinfo{};
  jpeg_error_mgr errors{};
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, file.data(), file.size());
  jpeg_read_header(&cinfo, TRUE);
  cinfo.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&cinfo);
  Decoded d{int(cinfo.output_width), int(cinfo.output_height),
            Bytes(size_t(cinfo.output_width) * cinfo.output_height * 4)};
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = d.rgba.data() + size_t(cinfo.output_scanline) * d.width * 4;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return d;
}

TEST_F(SaveIllustAsWebpTest, StoresBaselineProgressiveAndArithmeticJpeg) {
  for (const char* name : {"testorig.jpg", "testimgint.jpg", "testimgari.jpg"}) {
    SCOPED_TRACE(name);
    const Bytes file = testing::ReadBytes(TestdataPath(std::string("jpeg/") + name));
    ASSERT_TRUE(SaveFile(file));
    ExpectPixels(testing::DecodeWebpFile(Stored()), referenceJpeg(file), kJpegTolerance);
  }
}

// Flat fixtures at quality 100 without subsampling decode to within a level or two of their
// colour, whatever the decoder: a check of the colour conversion that does not lean on libjpeg.
TEST_F(SaveIllustAsWebpTest, ConvertsJpegColourModels) {
  constexpr int kSide = 16;
  constexpr int kFlatTolerance = 2;
  struct Case {
    const char* name;
    J_COLOR_SPACE space;
    Bytes sample;
    Bytes want;  // R G B A
  };
  // CMYK is written the way Photoshop does (Adobe marker, 255 = no ink): ink (0, 128, 255, 64)
  // is stored as (255, 127, 0, 191); R = 255 * 191 / 255 and G = 127 * 191 / 255 at 16 bits.
  const Case cases[] = {
      {"RGB", JCS_RGB, {200, 100, 50}, {200, 100, 50, 255}},
      {"Gray", JCS_GRAYSCALE, {77}, {77, 77, 77, 255}},
      {"CMYK", JCS_CMYK, {255, 127, 0, 191}, {191, 95, 0, 255}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes samples;
    for (int i = 0; i < kSide * kSide; ++i)
      samples.insert(samples.end(), c.sample.begin(), c.sample.end());
    const Bytes jpeg = testing::WriteJpeg(kSide, kSide, c.space, int(c.sample.size()), samples);
    ASSERT_TRUE(Save(DataURL(jpeg, "data:image/jpeg;base64")));
    const Decoded got = testing::DecodeWebpFile(Stored());
    Decoded want{kSide, kSide, {}};
    for (int i = 0; i < kSide * kSide; ++i)
      want.rgba.insert(want.rgba.end(), c.want.begin(), c.want.end());
    ExpectPixels(got, want, kFlatTolerance);
    if (c.space == JCS_GRAYSCALE) {
      for (int i = 0; i < kSide * kSide; ++i) {
        EXPECT_EQ(got.rgba[i * 4], got.rgba[i * 4 + 1]);
        EXPECT_EQ(got.rgba[i * 4], got.rgba[i * 4 + 2]);
      }
    }
  }
}

TEST_F(SaveIllustAsWebpTest, Refuses12BitJpeg) {
  ExpectRefused(SaveFile(testing::ReadBytes(TestdataPath("jpeg/monkey12.jpg"))));
}

// ---- WebP -------------------------------------------------------------------------------------

class WebpSuite : public SaveIllustAsWebpTest, public ::testing::WithParamInterface<std::string> {};

// Re-encoded from the decoded pixels, straight alpha kept: the stored file decodes to exactly what
// libwebp decodes from the upload (colour under alpha 0 aside).
TEST_P(WebpSuite, StoresTheDecodedPixelsLosslessly) {
  const Bytes file = testing::ReadBytes(TestdataPath("webp/" + GetParam()));
  Decoded want;
  uint8_t* pixels = WebPDecodeRGBA(file.data(), file.size(), &want.width, &want.height);
  if (!pixels) {
    ExpectRefused(SaveFile(file));
    return;
  }
  want.rgba.assign(pixels, pixels + size_t(want.width) * want.height * 4);
  WebPFree(pixels);

  ASSERT_TRUE(SaveFile(file));
  const Bytes stored = testing::ReadBytes(Stored());
  EXPECT_NE(stored, file);  // re-encoded, not copied
  WebPBitstreamFeatures features;
  ASSERT_EQ(WebPGetFeatures(stored.data(), stored.size(), &features), VP8_STATUS_OK);
  EXPECT_EQ(features.format, 2) << "stored file is not lossless";
  ExpectPixels(testing::DecodeWebpFile(Stored()), want);
}

INSTANTIATE_TEST_SUITE_P(Files, WebpSuite, ::testing::ValuesIn(suiteFiles("webp", ".webp")),
                         paramName);

// ---- The data URL and the stored file ---------------------------------------------------------

Bytes smallPng() {
  const uint8_t pixels[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  return testing::WritePng(2, 2, PNG_FORMAT_RGB, pixels);
}

TEST_F(SaveIllustAsWebpTest, IgnoresTheHeaderAndAnythingAfterASecondComma) {
  const Bytes png = smallPng();
  EXPECT_TRUE(Save(DataURL(png, "data:text/plain;base64"), "a"));
  EXPECT_TRUE(Save(DataURL(png) + ",not base64 at all", "b"));
  EXPECT_TRUE(Save("," + testing::Base64(png), "c"));
  for (const char* id : {"a", "b", "c"}) {
    EXPECT_EQ(testing::DecodeWebpFile(Stored(id)).width, 2) << id;
  }
}

TEST_F(SaveIllustAsWebpTest, RefusesBadDataURLsAndUnknownFormats) {
  const std::string png = testing::Base64(smallPng());
  const Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, ';'};
  const Bytes bmp = {'B', 'M', 30, 0, 0, 0, 0, 0, 0, 0,  26, 0, 0, 0,   12,
                     0,   0,   0,  1, 0, 1, 0, 1, 0, 24, 0,  0, 0, 255, 0};
  const std::string cases[] = {
      png,                                                       // no comma at all
      "data:image/png;base64," + png.substr(0, png.size() - 1),  // padding cut off
      "data:image/png;base64,AAAA," + png,                       // only the first piece counts
      "data:image/png;base64,",                                  // nothing to decode
      DataURL(gif, "data:image/gif;base64"),
      DataURL(bmp, "data:image/bmp;base64"),
      DataURL(Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '9', ' '}),
  };
  for (const auto& dataURL : cases) {
    SCOPED_TRACE(dataURL.substr(0, 40));
    ExpectRefused(Save(dataURL));
  }
}

// Every truncation of each kind of file is refused cleanly: no crash, no exit, no leak (the suite
// runs under AddressSanitizer), no file.
TEST_F(SaveIllustAsWebpTest, RefusesTruncatedImages) {
  for (const char* name :
       {"png/basn6a16.png", "png/ibasn3p08.png", "jpeg/testorig.jpg", "jpeg/testimgint.jpg",
        "jpeg/testimgari.jpg", "webp/lossless1.webp", "webp/lossy_alpha1.webp"}) {
    const Bytes file = testing::ReadBytes(TestdataPath(name));
    for (size_t length : {size_t(3), size_t(20), size_t(100), file.size() / 2, file.size() - 1}) {
      SCOPED_TRACE(std::string(name) + " cut to " + std::to_string(length));
      ExpectRefused(SaveFile(Bytes(file.begin(), file.begin() + length)));
    }
  }
}

TEST_F(SaveIllustAsWebpTest, SurvivesCorruptedImages) {
  for (const char* name : {"png/basn2c08.png", "jpeg/testorig.jpg", "jpeg/testimgint.jpg",
                           "webp/lossless1.webp", "webp/lossy_alpha2.webp"}) {
    Bytes file = testing::ReadBytes(TestdataPath(name));
    for (size_t i = file.size() / 3; i < file.size() / 3 + 16; ++i) file[i] ^= 0x5A;
    SCOPED_TRACE(name);
    const auto result = SaveFile(file);
    if (std::string_view(name).starts_with("png/")) {
      ExpectRefused(result);  // a PNG's chunk checksums catch the damage
    } else if (result) {
      EXPECT_GT(testing::DecodeWebpFile(Stored()).width, 0);
      fs::remove(Stored());
    } else {
      ExpectRefused(result);
    }
  }
}

// A PNG signature and an IHDR chunk alone: the size is refused before any image data is wanted.
Bytes pngHeaderOnly(uint32_t width, uint32_t height) {
  Bytes ihdr = {'I', 'H', 'D', 'R'};
  for (uint32_t v : {width, height}) {
    for (int shift = 24; shift >= 0; shift -= 8) ihdr.push_back(uint8_t(v >> shift));
  }
  ihdr.insert(ihdr.end(), {8, 0, 0, 0, 0});  // 8-bit gray, no interlace
  const uint32_t crc = uint32_t(::crc32(0, ihdr.data(), unsigned(ihdr.size())));
  Bytes file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13};
  file.insert(file.end(), ihdr.begin(), ihdr.end());
  for (int shift = 24; shift >= 0; shift -= 8) file.push_back(uint8_t(crc >> shift));
  return file;
}

// An 8x8 JPEG whose frame header claims another size.
Bytes jpegClaiming(uint16_t width, uint16_t height) {
  Bytes jpeg = testing::WriteJpeg(8, 8, JCS_GRAYSCALE, 1, Bytes(64, 128));
  for (size_t i = 0; i + 9 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {  // SOF0: length, precision, height, width
      jpeg[i + 5] = uint8_t(height >> 8), jpeg[i + 6] = uint8_t(height);
      jpeg[i + 7] = uint8_t(width >> 8), jpeg[i + 8] = uint8_t(width);
      return jpeg;
    }
  }
  throw std::runtime_error("no SOF0 marker");
}

TEST_F(SaveIllustAsWebpTest, RefusesImagesBeyondWebpsLimitFromTheirHeader) {
  for (const auto& file :
       {pngHeaderOnly(16384, 1), pngHeaderOnly(1, 16384), pngHeaderOnly(100000, 100000),
        jpegClaiming(16384, 8), jpegClaiming(8, 65000)}) {
    const auto result = SaveFile(file);
    ExpectRefused(result);
    EXPECT_NE(result.error().find("size"), std::string::npos) << result.error();
  }
}

TEST_F(SaveIllustAsWebpTest, AcceptsTheLargestWidthWebpHolds) {
  const Bytes row(16383, 200);
  ASSERT_TRUE(SaveFile(testing::WritePng(16383, 1, PNG_FORMAT_GRAY, row.data())));
  EXPECT_EQ(testing::DecodeWebpFile(Stored()).width, 16383);
}

TEST_F(SaveIllustAsWebpTest, ReplacesAnExistingFileAndLeavesNoTemporaryBehind) {
  std::ofstream(Stored()) << "old contents";
  ASSERT_TRUE(SaveFile(smallPng()));
  EXPECT_EQ(Listing(), std::vector<std::string>{"id.webp"});
  EXPECT_EQ(testing::DecodeWebpFile(Stored()).width, 2);
  const fs::perms perms = fs::status(Stored()).permissions();
#ifdef _WIN32
  // Windows keeps only a read-only flag: the file stays writable, as its owner expects.
  EXPECT_NE(perms & fs::perms::owner_write, fs::perms::none);
#else
  EXPECT_EQ(perms & fs::perms::mask, fs::perms(0644));
#endif
}

TEST_F(SaveIllustAsWebpTest, FailsWhenTheDirectoryIsMissing) {
  const auto result = SaveIllustAsWebp("id", smallPng(), dir() / "illusts");
  EXPECT_FALSE(result.has_value());
  EXPECT_TRUE(Listing().empty());
}

// ---- Encoder ----------------------------------------------------------------------------------

// Gray and RGB go through the advanced API by hand so the pixels can be freed early; the bytes
// must be exactly those of WebPEncodeLosslessRGB.
TEST(EncodeLosslessWebp, GrayAndRGBMatchWebPEncodeLosslessRGB) {
  constexpr int kWidth = 40, kHeight = 30;
  Pixels rgb = AllocatePixels(PixelForm::RGB, kWidth, kHeight);
  Pixels gray = AllocatePixels(PixelForm::Gray, kWidth, kHeight);
  Bytes spread(kWidth * kHeight * 3);
  for (size_t i = 0; i < rgb.size; ++i) rgb.data[i] = uint8_t(i * i / 7);
  for (size_t i = 0; i < gray.size; ++i) {
    gray.data[i] = uint8_t(i * 3);
    spread[i * 3] = spread[i * 3 + 1] = spread[i * 3 + 2] = gray.data[i];
  }
  for (auto [pixels, source] : {std::pair{&rgb, rgb.data.get()}, std::pair{&gray, spread.data()}}) {
    uint8_t* reference = nullptr;
    const size_t size = WebPEncodeLosslessRGB(source, kWidth, kHeight, kWidth * 3, &reference);
    ASSERT_GT(size, 0u);
    const Bytes want(reference, reference + size);
    WebPFree(reference);
    auto got = EncodeLosslessWebp(std::move(*pixels));
    ASSERT_TRUE(got);
    EXPECT_EQ(Bytes(got->data(), got->data() + got->size()), want);
  }
}

TEST(EncodeLosslessWebp, RefusesMalformedBuffers) {
  Pixels empty;
  EXPECT_FALSE(EncodeLosslessWebp(std::move(empty)));
  Pixels narrow = AllocatePixels(PixelForm::RGBA, 4, 4);
  narrow.stride = 8;  // rows would overlap and the last would run past the buffer
  narrow.size = 4 * 8;
  EXPECT_FALSE(EncodeLosslessWebp(std::move(narrow)));
  Pixels zeroWidth = AllocatePixels(PixelForm::RGB, 4, 4);
  zeroWidth.width = 0;
  EXPECT_FALSE(EncodeLosslessWebp(std::move(zeroWidth)));
}

}  // namespace
}  // namespace vistrelle::utils
