#include "utils/image_signature.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/images.hpp"

namespace vistrelle::testing {
namespace {

using utils::ComputeImageSignature;
using utils::PixelForm;
using utils::Pixels;
using utils::SignatureDistance;

Pixels decoded(const std::string& name) {
  auto pixels = utils::DecodeImage(ReadBytes(TestdataPath(name)));
  EXPECT_TRUE(pixels) << name;
  return std::move(*pixels);
}

// The same picture at half the size, each pixel the mean of four.
Pixels halved(const Pixels& in) {
  Pixels out = utils::AllocatePixels(in.form, uint32_t(in.width / 2), uint32_t(in.height / 2));
  const int n = in.BytesPerPixel();
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width * n; ++x) {
      const int left = (x / n) * 2 * n + x % n;
      out.Row(y)[x] = uint8_t((in.Row(2 * y)[left] + in.Row(2 * y)[left + n] +
                               in.Row(2 * y + 1)[left] + in.Row(2 * y + 1)[left + n] + 2) /
                              4);
    }
  }
  return out;
}

// The pixels of `in` (gray) in another form, each channel the gray value, alpha opaque.
Pixels widened(const Pixels& in, PixelForm form) {
  Pixels out = utils::AllocatePixels(form, uint32_t(in.width), uint32_t(in.height));
  const int n = out.BytesPerPixel();
  for (int y = 0; y < in.height; ++y) {
    for (int x = 0; x < in.width; ++x) {
      std::memset(out.Row(y) + x * n, in.Row(y)[x], 3);
      if (form == PixelForm::RGBA) out.Row(y)[x * n + 3] = 255;
    }
  }
  return out;
}

TEST(ImageSignature, isTheSameOnEverySystem) {
  // Integer steps only: these values hold for the Linux and the Windows build alike.
  EXPECT_EQ(ComputeImageSignature(decoded("jpeg/testorig.jpg")), 0x43d8eb51fc314e22ULL);
  EXPECT_EQ(ComputeImageSignature(decoded("webp/lossy_alpha1.webp")), 0x19b54548f3abd234ULL);
}

TEST(ImageSignature, findsACopyAndTellsOtherPicturesApart) {
  const auto original = ComputeImageSignature(decoded("jpeg/testorig.jpg"));
  EXPECT_LE(
      SignatureDistance(original, ComputeImageSignature(halved(decoded("jpeg/testorig.jpg")))),
      utils::kSimilarDistance);
  // The same picture coded with another DCT, and one with transparency composited on white.
  EXPECT_LE(SignatureDistance(original, ComputeImageSignature(decoded("jpeg/testimgint.jpg"))),
            utils::kSimilarDistance);
  for (const char* other : {"webp/lossy_alpha1.webp", "png/basn2c08.png", "webp/bug3.webp"}) {
    EXPECT_GT(SignatureDistance(original, ComputeImageSignature(decoded(other))),
              utils::kSimilarDistance)
        << other;
  }
}

TEST(ImageSignature, readsEveryPixelFormAlikeAndPicturesSmallerThanItsCells) {
  const Pixels gray = decoded("png/basn0g08.png");
  ASSERT_EQ(gray.form, PixelForm::Gray);
  const auto signature = ComputeImageSignature(gray);
  EXPECT_EQ(ComputeImageSignature(widened(gray, PixelForm::RGB)), signature);
  EXPECT_EQ(ComputeImageSignature(widened(gray, PixelForm::RGBA)), signature);
  // 32 x 32 pixels, then 16 x 16 and 1 x 1: each cell repeats the pixels it falls on.
  EXPECT_LE(SignatureDistance(signature, ComputeImageSignature(halved(gray))),
            utils::kSimilarDistance);
  Pixels dot = utils::AllocatePixels(PixelForm::RGBA, 1, 1);
  std::memset(dot.data.get(), 0x80, 4);
  EXPECT_EQ(ComputeImageSignature(dot), 0u);  // a flat picture has no shapes to tell
}

}  // namespace
}  // namespace vistrelle::testing
