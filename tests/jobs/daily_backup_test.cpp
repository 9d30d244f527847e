#include "jobs/daily_backup.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/live_archive.hpp"

namespace vistrelle::testing {
namespace {

using namespace std::chrono_literals;
using TimePoint = jobs::DailyBackup::TimePoint;

const TimePoint kStart = archive::Clock::from_time_t(1714532400);

std::vector<std::string> kinds() {
  std::vector<std::string> out;
  for (const auto& b : archive::ListBackups(kData)) out.push_back(b.kind);
  return out;
}

TEST(DailyBackupTest, oneBackupADayKeepingTheNewestSeven) {
  LiveArchive archive;
  archive.AddIllust("a");
  app::Context ctx;
  jobs::DailyBackup job(kData, ctx);
  ASSERT_TRUE(archive::CreateBackup(kData, "manual", kStart - 1h, ctx));

  EXPECT_EQ(job.RunOnce(kStart), kStart + 24h);
  EXPECT_EQ(archive::ListBackups(kData).size(), 2u);
  // Within the day nothing more is made; the next round is due a day after the last backup.
  EXPECT_EQ(job.RunOnce(kStart + 23h), kStart + 24h);
  EXPECT_EQ(archive::ListBackups(kData).size(), 2u);

  TimePoint now = kStart;
  for (int day = 1; day <= 9; ++day) {
    now = kStart + day * 24h + 5min;
    job.RunOnce(now);
  }
  const auto backups = archive::ListBackups(kData);
  ASSERT_EQ(backups.size(), 8u);  // seven daily ones and the manual one, which is never pruned
  EXPECT_EQ(backups.back().kind, "manual");
  // The newest seven survive: days 3 to 9.
  EXPECT_EQ(backups[0].createdAt.substr(0, 10), "2024-05-10");
  EXPECT_EQ(backups[6].createdAt.substr(0, 10), "2024-05-04");

  ASSERT_TRUE(archive::SetBackupKeep(kData, 2));
  job.RunOnce(now + 25h);
  EXPECT_EQ(kinds(), (std::vector<std::string>{"daily", "daily", "manual"}));
}

TEST(DailyBackupTest, runsOnItsOwnThreadAndStopsWhenTheContextFires) {
  LiveArchive archive;
  archive.AddIllust("a");
  app::Context ctx;
  std::atomic<int64_t> offsetHours{0};
  jobs::DailyBackup job(kData, ctx,
                        [&] { return kStart + std::chrono::hours(offsetHours.load()); });
  job.Start(0s);
  auto waitFor = [](size_t n) {
    for (int i = 0; i < 500 && archive::ListBackups(kData).size() < n; ++i) {
      std::this_thread::sleep_for(20ms);
    }
    return archive::ListBackups(kData).size();
  };
  EXPECT_EQ(waitFor(1), 1u);
  offsetHours = 25;  // the job's clock jumps a day ahead: it notices within a second
  EXPECT_EQ(waitFor(2), 2u);
  ctx.Cancel();
  job.Stop();
  EXPECT_EQ(kinds(), (std::vector<std::string>{"daily", "daily"}));
}

}  // namespace
}  // namespace vistrelle::testing
