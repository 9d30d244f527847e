/*
 * Checks when WeeklyScrub::Due calls for a scrub, given the last report, if there was one, and the
 * present time.
 */
#include "jobs/weekly_scrub.hpp"

#include <gtest/gtest.h>

#include "utils/file_ops.hpp"

namespace vistrelle::jobs {
namespace {

TEST(WeeklyScrubTest, aScrubIsDueAWeekAfterTheLastOneBegan) {
  const auto now = archive::Clock::now();
  auto last = [&](auto ago) {
    archive::ScrubReport report;
    report.startedAt = utils::LocalRFC3339(now - ago);
    return std::optional(report);
  };
  using std::chrono::days;
  using std::chrono::hours;
  EXPECT_TRUE(WeeklyScrub::Due(std::nullopt, now));
  EXPECT_FALSE(WeeklyScrub::Due(last(hours(1)), now));
  EXPECT_FALSE(WeeklyScrub::Due(last(days(6)), now));
  // Seven days is already due and six is not; both ages count from one now, so running time cannot
  // shift them.
  EXPECT_TRUE(WeeklyScrub::Due(last(days(7)), now));
  EXPECT_TRUE(WeeklyScrub::Due(last(-days(2)), now));  // the clock was set back
}

}  // namespace
}  // namespace vistrelle::jobs
