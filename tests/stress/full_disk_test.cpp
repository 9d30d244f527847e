// A full disk: the archive's data folder on a small tmpfs, filled up. Writes fail with their
// replies and leave nothing half made, reads go on, and once space is freed the archive works
// again with nothing damaged. The tmpfs lives in a mount namespace of this test process (and of
// the program it starts), so it needs root, as in CI.

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "stress/running_archive.hpp"
#include "support/images.hpp"

namespace vistrelle::testing {
namespace {

namespace fs = std::filesystem;

// Writes to `path` until the file system refuses another byte.
void FillUp(const fs::path& path) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::setvbuf(f, nullptr, _IONBF, 0);
  const std::string chunk(64 << 10, 'x');
  while (std::fwrite(chunk.data(), 1, chunk.size(), f) == chunk.size()) {
  }
  while (std::fwrite("x", 1, 1, f) == 1) {
  }
  std::fclose(f);
}

std::string Image(uint8_t shade) {
  Bytes pixels(64 * 64 * 3);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(shade + i * 7);
  return DataURL(WritePng(64, 64, PNG_FORMAT_RGB, pixels.data()));
}

HttpReply RegisterIllust(uint8_t shade) {
  return Send("POST", "/api/illusts/register", "{\"base64\":" + Quoted(Image(shade)) + "}");
}

HttpReply RegisterTag(const std::string& name) {
  return Send("POST", "/api/tags/register",
              "{\"tagType\":\"work\",\"officialName\":" + Quoted(name) + ",\"aliases\":[" +
                  Quoted(name + "-alias") + "]}");
}

TEST(FullDisk, writesFailCleanlyReadsGoOnAndFreedSpaceHeals) {
  if (unshare(CLONE_NEWNS) != 0) GTEST_SKIP() << "no mount namespace: " << std::strerror(errno);
  ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);

  RunningArchive archive([](const fs::path& root) {
    fs::create_directory(root / "data");
    ASSERT_EQ(mount("tmpfs", (root / "data").c_str(), "tmpfs", 0, "size=4m"), 0)
        << std::strerror(errno);
  });
  ASSERT_EQ(RegisterTag("before").status, 200);
  ASSERT_EQ(RegisterIllust(1).status, 200);

  const fs::path filler = archive.root() / "data/filler";
  FillUp(filler);

  {
    SCOPED_TRACE("an image on a full disk");
    const HttpReply reply = RegisterIllust(2);
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.body,
              "\"ImageConvertFailed: Maybe the file is corrupted or it is not an image.\"");
    EXPECT_TRUE(archive.process().WaitForError("イラストの保存に失敗しました。"))
        << archive.process().Err();
  }
  {
    SCOPED_TRACE("records on a full disk");
    // Several, so the write-ahead log has to grow past what it already holds.
    int failed = 0;
    for (int i = 0; i < 20; ++i) {
      const HttpReply reply = RegisterTag("during-" + std::to_string(i));
      if (reply.status != 200) {
        ++failed;
        EXPECT_EQ(reply.status, 500) << reply.body;
      }
    }
    EXPECT_GT(failed, 0) << "the disk was not full";
    // A refused registration leaves no tag and no alias behind.
    EXPECT_EQ(archive.Query("SELECT COUNT(*) FROM tags WHERE official_name LIKE 'during-%'")[0][0],
              std::to_string(20 - failed));
    EXPECT_EQ(archive.Query("SELECT COUNT(*) FROM tag_alias WHERE alias LIKE 'during-%'")[0][0],
              std::to_string(20 - failed));
  }
  {
    SCOPED_TRACE("reads on a full disk");
    EXPECT_EQ(Send("GET", "/api/illusts/count").body, "1");
    EXPECT_EQ(Send("GET", "/api/tags/all/").status, 200);
  }
  for (const auto& damage : archive.Damage()) ADD_FAILURE() << damage;

  fs::remove(filler);
  {
    SCOPED_TRACE("after space is freed");
    EXPECT_EQ(RegisterIllust(3).status, 200);
    EXPECT_EQ(RegisterTag("after").status, 200);
    EXPECT_EQ(Send("GET", "/api/illusts/count").body, "2");
  }
  for (const auto& damage : archive.Damage()) ADD_FAILURE() << damage;
  EXPECT_EQ(archive.Stop(), 0);

  archive.Start();  // and it opens again
  EXPECT_EQ(Send("GET", "/api/illusts/count").body, "2");
  for (const auto& damage : archive.Damage()) ADD_FAILURE() << damage;
}

}  // namespace
}  // namespace vistrelle::testing
