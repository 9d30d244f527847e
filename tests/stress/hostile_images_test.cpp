// Hostile images: byte-flipped and truncated variants of the test images through the registration
// endpoint, and images that declare a huge size in a few hundred bytes. Each is either stored or
// refused with "ImageConvertFailed", the same process serves throughout, and a refused one leaves
// no file and no row.

#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <fstream>
#include <random>

#include "stress/running_archive.hpp"
#include "support/images.hpp"

namespace vistrelle::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kConvertFailed =
    "\"ImageConvertFailed: Maybe the file is corrupted or it is not an image.\"";

std::vector<Bytes> TestImages() {
  std::vector<Bytes> images;
  for (const char* folder : {"png", "jpeg", "webp"}) {
    for (const auto& entry : fs::directory_iterator(TestdataPath(folder))) {
      const auto ext = entry.path().extension();
      if (ext == ".png" || ext == ".jpg" || ext == ".webp")
        images.push_back(ReadBytes(entry.path()));
    }
  }
  return images;
}

// The largest figure the process has reached, in kB (VmHWM), and its current one (VmRSS).
long ProcStatus(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

HttpReply Register(const Bytes& image, const std::string& url) {
  return Send("POST", "/api/illusts/register",
              "{\"base64\":" + Quoted(DataURL(image)) + ",\"originalURL\":" + Quoted(url) + "}");
}

Bytes Mutate(const Bytes& original, std::mt19937& random) {
  Bytes image = original;
  if (random() % 3 == 0) {
    image.resize(random() % image.size());  // truncated anywhere, header included
  } else {
    const int flips = 1 + random() % 8;
    for (int i = 0; i < flips; ++i) image[random() % image.size()] ^= 1 << random() % 8;
  }
  return image;
}

TEST(HostileImages, damagedVariantsAreStoredOrRefusedAndRefusedOnesLeaveNothing) {
  const int variants = StressScale(150, 1000);
  const auto images = TestImages();
  ASSERT_FALSE(images.empty());
  std::mt19937 random(StressSeed());
  RunningArchive archive;

  int stored = 0, refused = 0;
  for (int i = 0; i < variants; ++i) {
    const Bytes image = Mutate(images[random() % images.size()], random);
    const std::string url = "https://variant.example/" + std::to_string(i);
    const HttpReply reply = Register(image, url);
    const auto rows =
        archive.Query("SELECT illust_id FROM illusts WHERE original_url = '" + url + "'");
    if (reply.status == 200) {
      ++stored;
      EXPECT_EQ(rows.size(), 1u);
    } else if (reply.status == 400 && reply.body.starts_with("\"IllustAlreadyExists")) {
      EXPECT_TRUE(rows.empty());  // a flip inside the base64 text's padding bits, or none at all
    } else {
      ++refused;
      // The refusal the registration specifies: 500 with the ImageConvertFailed message.
      EXPECT_EQ(reply.status, 500) << i << ": " << reply.body;
      EXPECT_EQ(reply.body, kConvertFailed) << i;
      EXPECT_TRUE(rows.empty()) << i;
    }
    if (HasFailure()) break;
  }
  EXPECT_EQ(Send("GET", "/api/illusts/count").body, std::to_string(stored));
  for (const auto& damage : archive.Damage()) ADD_FAILURE() << damage;
  std::cout << "hostile images: " << variants << " variants, " << stored << " stored, " << refused
            << " refused" << std::endl;
  EXPECT_EQ(archive.Stop(), 0) << "the same process served every variant";
}

// A PNG chunk with its CRC.
void AppendChunk(Bytes& png, const char* type, const Bytes& data) {
  const uint32_t length = static_cast<uint32_t>(data.size());
  for (int shift : {24, 16, 8, 0}) png.push_back(static_cast<uint8_t>(length >> shift));
  Bytes body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  png.insert(png.end(), body.begin(), body.end());
  const uint32_t crc = crc32(0, body.data(), static_cast<uInt>(body.size()));
  for (int shift : {24, 16, 8, 0}) png.push_back(static_cast<uint8_t>(crc >> shift));
}

Bytes HugePng(uint32_t side) {
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes header;
  for (int i = 0; i < 2; ++i) {
    for (int shift : {24, 16, 8, 0}) header.push_back(static_cast<uint8_t>(side >> shift));
  }
  header.insert(header.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA
  AppendChunk(png, "IHDR", header);
  Bytes zeros(256, 0);
  Bytes deflated(compressBound(zeros.size()));
  uLongf size = deflated.size();
  compress(deflated.data(), &size, zeros.data(), zeros.size());
  deflated.resize(size);
  AppendChunk(png, "IDAT", deflated);
  AppendChunk(png, "IEND", {});
  return png;
}

// A real small JPEG whose frame header is rewritten to the given size.
Bytes HugeJpeg(uint16_t side) {
  Bytes jpeg = WriteJpeg(8, 8, JCS_GRAYSCALE, 1, Bytes(64, 128));
  for (size_t i = 2; i + 8 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
      jpeg[i + 5] = jpeg[i + 7] = static_cast<uint8_t>(side >> 8);
      jpeg[i + 6] = jpeg[i + 8] = static_cast<uint8_t>(side);
      break;
    }
  }
  return jpeg;
}

// An extended WebP whose canvas declares the given size, around a real small image.
Bytes HugeWebp(uint32_t side) {
  Bytes small = ReadBytes(TestdataPath("webp/lossless1.webp"));
  Bytes chunk(small.begin() + 12, small.end());  // the image's own VP8/VP8L chunk
  Bytes vp8x = {'V', 'P', '8', 'X', 10, 0, 0, 0, 0, 0, 0, 0};
  for (int shift : {0, 8, 16}) vp8x.push_back(static_cast<uint8_t>((side - 1) >> shift));
  for (int shift : {0, 8, 16}) vp8x.push_back(static_cast<uint8_t>((side - 1) >> shift));
  Bytes webp = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'};
  webp.insert(webp.end(), vp8x.begin(), vp8x.end());
  webp.insert(webp.end(), chunk.begin(), chunk.end());
  const uint32_t riff = static_cast<uint32_t>(webp.size() - 8);
  for (int i = 0; i < 4; ++i) webp[4 + i] = static_cast<uint8_t>(riff >> (8 * i));
  return webp;
}

TEST(HostileImages, hugeDeclaredSizesAreRefusedWithoutAllocatingTheirPixels) {
  RunningArchive archive;
  const pid_t pid = archive.process().Pid();
  const Bytes gray(64 * 64, 200);
  ASSERT_EQ(
      Register(WritePng(64, 64, PNG_FORMAT_GRAY, gray.data()), "https://warm.example/").status,
      200);
  const long peakBefore = ProcStatus(pid, "VmHWM");

  struct Case {
    const char* name;
    Bytes image;
  };
  for (const auto& c : std::vector<Case>{
           {"png", HugePng(30000)}, {"jpeg", HugeJpeg(30000)}, {"webp", HugeWebp(30000)}}) {
    const auto start = std::chrono::steady_clock::now();
    const HttpReply reply = Register(c.image, std::string("https://huge.example/") + c.name);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    EXPECT_EQ(reply.status, 500) << c.name;
    EXPECT_EQ(reply.body, kConvertFailed) << c.name;
    std::cout << "huge " << c.name << ": " << c.image.size() << " bytes refused in " << ms << " ms"
              << std::endl;
  }
  // 30000 x 30000 pixels would take 2.5 GiB at the smallest; the peak stays where it was.
  const long growthKiB = ProcStatus(pid, "VmHWM") - peakBefore;
  EXPECT_LT(growthKiB, 64 * 1024) << "peak memory grew by " << growthKiB << " kB";
  EXPECT_EQ(archive.Query("SELECT COUNT(*) FROM illusts")[0][0], "1");
  for (const auto& damage : archive.Damage()) ADD_FAILURE() << damage;
  EXPECT_EQ(archive.Stop(), 0);
}

}  // namespace
}  // namespace vistrelle::testing
