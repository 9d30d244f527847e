// Registration cost: a whole POST /api/illusts/register through the real server, side by side
// with the bare libwebp encode of the same pixels with the same settings in the same run, and
// the server's peak resident memory during the request on top of its idle size. The thumbnails
// are timed alone too, from the same pixels, to give their share of the request.
//
// The server's own share of the peak is its memory beyond the bare encode's, both without the
// program's code: the first registration brings the decoders', the encoder's and the hash's code
// into memory (file pages, shared with the page cache), which is given apart as "code pages".
//
//   illust_register [rounds=3]
//
// The server runs in a child process, so its memory is measured apart from this one's images.
// Prints a Markdown table.

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <png.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webp/encode.h>

#include <cstdio>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <span>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "api/routes.hpp"
#include "app/context.hpp"
#include "app/data_layout.hpp"
#include "app/platform_memory.hpp"
#include "http/router.hpp"
#include "http/server.hpp"
#include "images.hpp"
#include "store/client.hpp"
#include "utils/image_decode.hpp"
#include "utils/webp.hpp"

// The data folder, in the working directory the test or benchmark runs in.
static const vistrelle::app::DataLayout kData = vistrelle::app::DataLayout::At("data");

namespace {

using namespace vistrelle;
using Clock = std::chrono::steady_clock;

using bench::base64;
using bench::Bytes;
using bench::die;
using bench::makePng;
using bench::shade;

// ---- the server, in a child process -----------------------------------------------------------

[[noreturn]] void serve(const std::filesystem::path& dir, int portPipe) {
  if (chdir(dir.c_str()) != 0) die("cannot enter " + dir.string());
  std::filesystem::create_directories("data/illusts");
  std::filesystem::create_directories("data/thumbs");
  app::Context context;
  auto opened = store::Open("sqlite3", "file:data/database.sqlite?cache=shared&_fk=1");
  if (!opened) die(opened.error().Message());
  store::Client& client = **opened;
  if (auto migrated = client.Migrate(context); !migrated) die(migrated.error().Message());
  http::Router router;
  similar::SimilarPictures similar;
  if (auto loaded = similar.Load(client, context); !loaded) die(loaded.error().Message());
  api::RegisterRoutes(router, client, context, kData, similar);
  auto server = api::NewServer(router, false);
  if (auto error = server->Listen(0); !error.empty()) die(error);
  server->Start();
  const uint16_t port = server->Port();
  if (write(portPipe, &port, sizeof port) != sizeof port) die("cannot report the port");
  close(portPipe);
  pause();  // until the parent ends us
  std::_Exit(0);
}

long statusKB(pid_t pid, const std::string& field) {
  std::ifstream in(fmt::format("/proc/{}/status", pid));
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(field + ":")) return std::atol(line.c_str() + field.size() + 1);
  }
  die("no " + field + " in /proc status");
}

// Resident pages of mapped files: the program's and its libraries' code, mostly.
long filePagesKB(pid_t pid) {
  return statusKB(pid, "RssFile");
}

// Starts the peak resident size (VmHWM) afresh.
void resetPeak(pid_t pid) {
  std::ofstream(fmt::format("/proc/{}/clear_refs", pid)) << "5";
}

// One request over a fresh connection; gives the status code.
int post(uint16_t port, const std::string& target, const std::string& body) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) die("connect");
  const std::string request = fmt::format(
      "POST {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nContent-Type: application/json\r\n"
      "Content-Length: {}\r\nConnection: close\r\n\r\n",
      target, port, body.size());
  for (const std::string* part : {&request, &body}) {
    for (size_t sent = 0; sent < part->size();) {
      const ssize_t n = send(fd, part->data() + sent, part->size() - sent, MSG_NOSIGNAL);
      if (n <= 0) die("send");
      sent += size_t(n);
    }
  }
  std::string reply;
  char buffer[4096];
  for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, size_t(n));
  close(fd);
  int status = 0;
  std::sscanf(reply.c_str(), "HTTP/1.1 %d", &status);
  return status;
}

// ---- the images -------------------------------------------------------------------------------

Bytes makeJpeg(int width, int height) {
  uint32_t seed = 2;
  return bench::writeJpeg(width, height, 90, [&](int y, uint8_t* row) {
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < 3; ++c) row[size_t(x) * 3 + c] = shade(x, y, c, seed);
    }
  });
}

// The encode alone, as the server runs it: RGBA at quality 100, RGB as WebPEncodeLosslessRGB.
double bareEncodeSeconds(const utils::Pixels& pixels) {
  const auto start = Clock::now();
  size_t size = 0;
  if (pixels.form == utils::PixelForm::RGB) {
    uint8_t* out = nullptr;
    size = WebPEncodeLosslessRGB(pixels.data.get(), pixels.width, pixels.height, int(pixels.stride),
                                 &out);
    WebPFree(out);
  } else {
    WebPConfig config;
    WebPConfigPreset(&config, WEBP_PRESET_DEFAULT, 100);
    config.lossless = 1;
    config.exact = 0;
    WebPPicture picture;
    WebPPictureInit(&picture);
    picture.use_argb = 1;
    picture.width = pixels.width;
    picture.height = pixels.height;
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &writer;
    WebPPictureImportRGBA(&picture, pixels.data.get(), int(pixels.stride));
    if (WebPEncode(&config, &picture)) size = writer.size;
    WebPPictureFree(&picture);
    WebPMemoryWriterClear(&writer);
  }
  if (size == 0) die("bare encode failed");
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The thumbnails alone, as the registration makes them from the same decoded pixels.
double thumbnailSeconds(const utils::Pixels& pixels) {
  utils::Pixels copy{pixels.form,   pixels.width, pixels.height,
                     pixels.stride, pixels.size,  std::make_unique<uint8_t[]>(pixels.size)};
  std::copy_n(pixels.data.get(), pixels.size, copy.data.get());
  app::Context context;
  const auto start = Clock::now();
  auto made = utils::EncodeThumbnails(std::move(copy), context);
  if (!made || made->empty()) die("thumbnails failed");
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const auto dir =
      std::filesystem::temp_directory_path() / fmt::format("illust-bench-{}", getpid());
  std::filesystem::create_directories(dir);

  // The bare encode runs under the server's allocator settings.
  app::KeepReplyMemory();

  // Fork before any thread exists on either side.
  int ports[2];
  if (pipe(ports) != 0) die("pipe");
  const pid_t child = fork();
  if (child < 0) die("fork");
  if (child == 0) {
    close(ports[0]);
    serve(dir, ports[1]);
  }
  close(ports[1]);
  uint16_t port = 0;
  if (read(ports[0], &port, sizeof port) != sizeof port) die("the server did not start");
  close(ports[0]);
  const long idleKB = statusKB(child, "VmRSS");
  const long idleFileKB = filePagesKB(child);
  const long idleAnonKB = statusKB(child, "RssAnon");

  struct Case {
    std::string name;
    std::string header;
    Bytes file;
  };
  const std::vector<Case> cases = {
      {"PNG 2048x2048 RGBA", "data:image/png", makePng(2048, 2048)},
      {"JPEG 4000x3000", "data:image/jpeg", makeJpeg(4000, 3000)},
  };

  std::cout << "| image | file | request (s) | bare encode (s) | ratio | thumbnails (s) | "
               "thumbnail share | server peak over idle | decoded pixels | memory ratio | "
               "code pages | bare encode peak | request body | server's own share | share / body | "
               "held before the request |\n"
               "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n";
  for (const auto& c : cases) {
    auto pixels = utils::DecodeImage(c.file);
    if (!pixels) die(c.name + ": " + pixels.error());
    const std::string payload = base64(c.file);
    std::vector<double> requests, encodes, thumbnails;
    long peakKB = 0, peakWithoutCodeKB = 0, codeKB = 0, encodePeakKB = 0, keptKB = 0;
    for (int round = 0; round < rounds; ++round) {
      // libwebp's own working memory, for scale: this process's peak over its size before. What
      // the allocator kept from earlier work goes back first: the encoder would reuse it without
      // raising the peak, which then says less than the encoder needs.
      malloc_trim(0);
      const long beforeKB = statusKB(getpid(), "VmRSS");
      const long beforeFileKB = filePagesKB(getpid());
      resetPeak(getpid());
      encodes.push_back(bareEncodeSeconds(*pixels));
      encodePeakKB = std::max(encodePeakKB, statusKB(getpid(), "VmHWM") - beforeKB -
                                                (filePagesKB(getpid()) - beforeFileKB));
      thumbnails.push_back(thumbnailSeconds(*pixels));
      // A different header each round: a new hash, so no duplicate refusal.
      const std::string body = fmt::format(R"({{"base64":"{};round={};base64,{}","tags":[]}})",
                                           c.header, round, payload);
      // What the server still holds from earlier requests (its data, not its code), part of its
      // peak below.
      keptKB = std::max(keptKB, statusKB(child, "RssAnon") - idleAnonKB);
      resetPeak(child);
      const auto start = Clock::now();
      const int status = post(port, "/api/illusts/register", body);
      requests.push_back(std::chrono::duration<double>(Clock::now() - start).count());
      if (status != 200) die(fmt::format("{}: status {}", c.name, status));
      // Code pages only come in, so those resident at the end were at most that at the peak.
      const long peakOverIdleKB = statusKB(child, "VmHWM") - idleKB;
      const long requestCodeKB = filePagesKB(child) - idleFileKB;
      peakKB = std::max(peakKB, peakOverIdleKB);
      codeKB = std::max(codeKB, requestCodeKB);
      peakWithoutCodeKB = std::max(peakWithoutCodeKB, peakOverIdleKB - requestCodeKB);
    }
    const double decodedMB = double(pixels->size) / (1 << 20);
    // What the server holds beyond the encoder's own working memory: the request body, copies of
    // the data URL, the decoded file, buffers the allocator keeps; not the code.
    const double bodyMB = double(payload.size()) / (1 << 20);
    const double shareMB = double(peakWithoutCodeKB - encodePeakKB) / 1024;
    std::cout << fmt::format(
        "| {} | {:.1f} MB | {:.2f} | {:.2f} | {:.2f} | {:.2f} | {:.1f} % | {:.0f} MB | {:.0f} MB | "
        "{:.1f} | {:.1f} MB | {:.0f} MB | {:.1f} MB | {:.1f} MB | {:.2f} | {:.1f} MB |\n",
        c.name, double(c.file.size()) / (1 << 20), median(requests), median(encodes),
        median(requests) / median(encodes), median(thumbnails),
        100 * median(thumbnails) / median(requests), double(peakKB) / 1024, decodedMB,
        double(peakKB) / 1024 / decodedMB, double(codeKB) / 1024, double(encodePeakKB) / 1024,
        bodyMB, shareMB, shareMB / bodyMB, double(keptKB) / 1024);
  }
  std::cout << fmt::format("\nIdle server: {} MB resident. Medians of {} rounds.\n", idleKB / 1024,
                           rounds);

  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  std::filesystem::remove_all(dir);
  return 0;
}
