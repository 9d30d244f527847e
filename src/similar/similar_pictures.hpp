#pragma once

// The archive's similar pictures as the rest of the program sees them: the signatures kept in
// the table `illust_signatures` and, for the searches, in memory (SignatureIndex); the pairs the
// user said are not the same picture; and the scan of the whole archive for groups, run in the
// background for the review page.

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/context.hpp"
#include "similar/signature_index.hpp"
#include "store/client.hpp"
#include "utils/progress.hpp"

namespace vistrelle::similar {

// Two identifiers, the smaller first.
using IllustPair = std::pair<std::string, std::string>;
IllustPair OrderedPair(std::string_view a, std::string_view b);

// The signature of an illustration in the table, replacing any it had. False when the
// illustration is not recorded (deleted meanwhile).
store::Result<bool> RecordSignature(store::Client& client, const app::Context& ctx,
                                    std::string_view illustID, utils::ImageSignature signature);
// Every recorded signature.
store::Result<std::vector<SignatureIndex::Entry>> RecordedSignatures(store::Client& client,
                                                                     const app::Context& ctx);
// The illustrations without a recorded signature: those of archives older than signatures, and
// imported ones.
store::Result<std::vector<std::string>> IllustsWithoutSignature(store::Client& client,
                                                                const app::Context& ctx);

// "Not the same picture": the pair is never proposed again. Both must be recorded illustrations
// (a foreign key would reject nothing else, so the caller checks).
store::Result<void> RecordNotDuplicate(store::Client& client, const app::Context& ctx,
                                       std::string_view a, std::string_view b);
store::Result<std::set<IllustPair>> NotDuplicatePairs(store::Client& client,
                                                      const app::Context& ctx);

// Where the scan of the whole archive stands, and the groups of the last one that ended.
struct SimilarGroupsStatus {
  utils::WorkProgress progress;
  bool scanned = false;  // a scan has ended since start-up
  std::vector<std::vector<std::string>> groups;
};

class SimilarPictures {
 public:
  SimilarPictures() = default;
  // Waits for a scan under way, which the context's firing cuts short.
  ~SimilarPictures();
  SimilarPictures(const SimilarPictures&) = delete;
  SimilarPictures& operator=(const SimilarPictures&) = delete;

  // Fills the index from the table, at start-up.
  store::Result<void> Load(store::Client& client, const app::Context& ctx);

  SignatureIndex& Index() { return index_; }
  const SignatureIndex& Index() const { return index_; }

  // Records the signature of a picture just stored and makes it searchable at once. A failure to
  // record is left to the background job, which gives every picture without one its signature.
  void Stored(store::Client& client, const app::Context& ctx, std::string_view illustID,
              utils::ImageSignature signature);
  // The illustrations were deleted: they leave the searches at once. Every delete calls this.
  void Deleted(const std::vector<std::string>& illustIDs);

  // How far the background job has come giving the pictures without a signature theirs.
  utils::ProgressBoard& SignatureProgress() { return signatureProgress_; }

  // Starts a scan of every signature in the background; false when one is under way.
  bool StartGroupScan(const app::Context& ctx);
  // The groups of the last scan as they stand now: pictures deleted since left out, and pairs
  // marked as not the same no longer joining a group.
  store::Result<SimilarGroupsStatus> GroupsStatus(store::Client& client,
                                                  const app::Context& ctx) const;
  void WaitForGroupScan();

 private:
  SignatureIndex index_;
  // Held from a signature's row to its entry, and by a delete's removal: a delete that commits
  // between the two then removes the entry after it is put, never before.
  std::mutex storeMutex_;
  utils::ProgressBoard progress_;
  utils::ProgressBoard signatureProgress_;
  mutable std::mutex scanMutex_;
  bool scanning_ = false;
  bool scanned_ = false;
  std::vector<std::vector<std::string>> groups_;
  std::thread scanThread_;
};

// `groups` cut where only pairs marked as not the same held them together: within each group,
// the members joined by a chain of pairs within `maxDistance` that are not in `notDuplicates`.
// Members without a signature in `index` (deleted) are left out, and groups of one dropped;
// largest first, as FindSimilarGroups gives them.
std::vector<std::vector<std::string>> SplitGroups(
    const std::vector<std::vector<std::string>>& groups, const SignatureIndex& index,
    int maxDistance, const std::set<IllustPair>& notDuplicates);

}  // namespace vistrelle::similar
