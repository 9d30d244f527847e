#pragma once

// The scrub: every stored picture and thumbnail file read again and held against the checksum
// recorded when it was written. A missing or changed original is repaired from the newest backup
// that holds a good copy, a missing or changed thumbnail is made again from its original, and a
// file that cannot be repaired is listed, never dropped. The last report is kept in a file, so the
// backup page shows it after a restart.

#include <boost/describe.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/context.hpp"
#include "app/data_layout.hpp"
#include "archive/backup.hpp"
#include "archive/checksums.hpp"
#include "store/client.hpp"
#include "utils/progress.hpp"

namespace vistrelle::archive {

// One file found missing or changed.
struct ScrubFinding {
  std::string illustID;
  std::string file;          // as recorded: "illusts/<id>.webp", "thumbs/<id>_<width>.webp"
  std::string problem;       // "missing", "changed" or "damaged"
  std::string repairedFrom;  // the backup's name, "original" for a thumbnail made again, or empty
};
BOOST_DESCRIBE_STRUCT(ScrubFinding, (), (illustID, file, problem, repairedFrom))

struct ScrubReport {
  std::string startedAt;  // RFC 3339
  std::string finishedAt;
  bool complete = false;  // false when the scrub was stopped before the end
  int64_t illusts = 0;
  int64_t files = 0;  // files read
  int64_t bytes = 0;  // bytes read
  int64_t repaired = 0;
  int64_t unrepaired = 0;
  std::vector<ScrubFinding> findings;
};
BOOST_DESCRIBE_STRUCT(ScrubReport, (),
                      (startedAt, finishedAt, complete, illusts, files, bytes, repaired, unrepaired,
                       findings))

// Checks every file of every illustration on the calling thread, repairing what it can, and keeps
// the report at `data.scrubReport`. A file with no recorded checksum (written before checksums were
// kept) is taken as it is when its header is sound, and its checksum recorded. Cancelling `ctx`
// ends the scrub early; the report then says it is not complete. One scrub runs at a time.
std::expected<ScrubReport, WorkError> ScrubArchive(store::Client& client, const app::Context& ctx,
                                                   const app::DataLayout& data);

// Runs ScrubArchive on a background thread of low priority; false when one is running already.
bool StartScrub(store::Client& client, const app::Context& ctx, app::DataLayout data);
// Waits for the scrub StartScrub began, if any; the context's firing cuts it short.
void WaitForScrub();

// The scrub running, its phase "files".
utils::WorkProgress CurrentScrubProgress();
// The report of the last scrub that ran, if any.
std::optional<ScrubReport> LastScrubReport(const std::filesystem::path& report);

}  // namespace vistrelle::archive
