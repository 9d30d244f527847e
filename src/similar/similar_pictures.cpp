/*
 * Ties the signature table, the in-memory index and the background group scan together. A new
 * signature goes to the table first and to the index only if a row was written, with storeMutex_
 * held across both steps. A scan works on its own thread without a lock and hands its groups over
 * under scanMutex_. Those groups are kept as found; each status request cuts them afresh against
 * the current index and the pairs marked as not the same, so deletions and marks show without a
 * new scan.
 */
#include "similar/similar_pictures.hpp"

#include <algorithm>
#include <iostream>
#include <map>

#include "app/platform_process.hpp"
#include "similar/disjoint_sets.hpp"
#include "similar/similar_groups.hpp"
#include "store/driver.hpp"

namespace vistrelle::similar {

namespace {

constexpr std::string_view kScanKind = "similar";

// Collects the first column of each row as text; a failed query gives its error and drops the
// values read so far.
store::Result<std::vector<std::string>> column(store::Client& client, const app::Context& ctx,
                                               std::string_view sql) {
  std::vector<std::string> values;
  auto read = client.config()->driver->Query(ctx, sql, {}, [&](const store::Row& row) {
    values.emplace_back(row.Text(0));
    return store::Result<void>{};
  });
  if (!read) return std::unexpected(read.error());
  return values;
}

}  // namespace

// Gives both orders of a pair one form: ("k2", "b7") and ("b7", "k2") both become ("b7", "k2").
// Writing and looking up marked pairs both rely on it.
IllustPair OrderedPair(std::string_view a, std::string_view b) {
  return a < b ? IllustPair{a, b} : IllustPair{b, a};
}

store::Result<bool> RecordSignature(store::Client& client, const app::Context& ctx,
                                    std::string_view illustID, utils::ImageSignature signature) {
  // The signature has 63 bits, so it fits SQLite's signed integer as it is. Only a recorded
  // illustration gets a row: one deleted meanwhile would leave it behind its trigger.
  std::vector<store::sql::Value> args = {static_cast<int64_t>(signature), std::string(illustID)};
  // The SELECT yields no row when the illustration is gone, so nothing is inserted, the count is 0
  // and the answer is false rather than an error. The arguments follow the placeholders: signature
  // first, then identifier.
  auto written = client.config()->driver->Exec(
      ctx,
      "INSERT OR REPLACE INTO `illust_signatures` (`illust_id`, `signature`) "
      "SELECT `illust_id`, ? FROM `illusts` WHERE `illust_id` = ?",
      args);
  if (!written) return std::unexpected(written.error());
  return *written > 0;
}

store::Result<std::vector<SignatureIndex::Entry>> RecordedSignatures(store::Client& client,
                                                                     const app::Context& ctx) {
  std::vector<SignatureIndex::Entry> entries;
  auto read = client.config()->driver->Query(
      ctx, "SELECT `illust_id`, `signature` FROM `illust_signatures`", {},
      [&](const store::Row& row) {
        entries.push_back(
            {std::string(row.Text(0)), static_cast<utils::ImageSignature>(row.Int(1))});
        return store::Result<void>{};
      });
  if (!read) return std::unexpected(read.error());
  return entries;
}

store::Result<std::vector<std::string>> IllustsWithoutSignature(store::Client& client,
                                                                const app::Context& ctx) {
  // Newest first, as the thumbnails are made: the gallery's first pages are what is looked at.
  return column(client, ctx,
                "SELECT i.`illust_id` FROM `illusts` i LEFT JOIN `illust_signatures` s ON "
                "s.`illust_id` = i.`illust_id` WHERE s.`illust_id` IS NULL "
                "ORDER BY i.`created_at` DESC, i.`id` DESC");
}

// The pair is stored in OrderedPair's form because SplitGroups looks it up that way; stored the
// other way round, it would never match.
store::Result<void> RecordNotDuplicate(store::Client& client, const app::Context& ctx,
                                       std::string_view a, std::string_view b) {
  const IllustPair pair = OrderedPair(a, b);
  std::vector<store::sql::Value> args = {pair.first, pair.second};
  auto written = client.config()->driver->Exec(
      ctx, "INSERT OR IGNORE INTO `not_duplicate_pairs` (`first_id`, `second_id`) VALUES (?, ?)",
      args);
  if (!written) return std::unexpected(written.error());
  return {};
}

store::Result<std::set<IllustPair>> NotDuplicatePairs(store::Client& client,
                                                      const app::Context& ctx) {
  std::set<IllustPair> pairs;
  auto read = client.config()->driver->Query(
      ctx, "SELECT `first_id`, `second_id` FROM `not_duplicate_pairs`", {},
      [&](const store::Row& row) {
        pairs.emplace(row.Text(0), row.Text(1));
        return store::Result<void>{};
      });
  if (!read) return std::unexpected(read.error());
  return pairs;
}

// The scan's thread uses this object's members, and destroying a std::thread that is still
// joinable would terminate the program.
SimilarPictures::~SimilarPictures() {
  WaitForGroupScan();
}

// Replaces the whole index without taking storeMutex_, so it belongs before anything calls Stored:
// a picture stored between the read and the replacement would drop out of the index. On a read
// failure the index stays as it was.
store::Result<void> SimilarPictures::Load(store::Client& client, const app::Context& ctx) {
  auto entries = RecordedSignatures(client, ctx);
  if (!entries) return std::unexpected(entries.error());
  index_.Load(*entries);
  return {};
}

void SimilarPictures::Stored(store::Client& client, const app::Context& ctx,
                             std::string_view illustID, utils::ImageSignature signature) {
  // A picture deleted meanwhile gets no row, and must not be searchable either.
  std::lock_guard lock(storeMutex_);
  auto recorded = RecordSignature(client, ctx, illustID, signature);
  if (recorded && *recorded) index_.Put(illustID, signature);
}

// Call this once the deletion is committed. Before that, a Stored running just afterwards could
// still find the illustration's record and put the entry back.
void SimilarPictures::Deleted(const std::vector<std::string>& illustIDs) {
  std::lock_guard lock(storeMutex_);
  for (const std::string& id : illustIDs) index_.Remove(id);
}

bool SimilarPictures::StartGroupScan(const app::Context& ctx) {
  std::lock_guard lock(scanMutex_);
  // Checked and set under one lock, so of two simultaneous requests only one starts a scan.
  if (scanning_) return false;
  // Assigning over a joinable thread would terminate the program. Joining under the lock can't
  // deadlock here: the old thread clears scanning_ while holding this lock, so seeing it false
  // means that thread has already let go.
  if (scanThread_.joinable()) scanThread_.join();  // the previous one, already ended
  scanning_ = true;
  progress_.Begin(kScanKind);
  // The thread keeps a reference to `ctx`, so the context must outlive the scan.
  scanThread_ = std::thread([this, &ctx] {
    app::LowerThreadPriority();  // requests come first
    auto groups =
        FindSimilarGroups(index_, utils::kSimilarDistance, [&](size_t done, size_t total) {
          progress_.Set("signatures", static_cast<int64_t>(done), static_cast<int64_t>(total));
          // Once the context is cancelled, the scan stops at its next progress call, and the
          // groups joined up to then are handed over like those of a full scan.
          return !ctx.Cancelled();
        });
    std::cout << "似た画像の確認が完了しました: " << groups.size() << " 組" << std::endl;
    std::lock_guard lock(scanMutex_);
    groups_ = std::move(groups);
    scanned_ = true;
    scanning_ = false;
    progress_.End();
  });
  return true;
}

store::Result<SimilarGroupsStatus> SimilarPictures::GroupsStatus(store::Client& client,
                                                                 const app::Context& ctx) const {
  auto notDuplicates = NotDuplicatePairs(client, ctx);
  if (!notDuplicates) return std::unexpected(notDuplicates.error());
  SimilarGroupsStatus status;
  std::vector<std::vector<std::string>> groups;
  {
    // Copies the groups so that the cutting below runs without the lock and a scan that is ending
    // need not wait for it. While a new scan runs, these are still the previous one's groups.
    std::lock_guard lock(scanMutex_);
    status.scanned = scanned_;
    groups = groups_;
  }
  status.progress = progress_.Snapshot();
  status.groups = SplitGroups(groups, index_, utils::kSimilarDistance, *notDuplicates);
  return status;
}

// Waits but does not cancel: without a cancelled context, it lasts until the scan is through. The
// thread is moved out, so a later call finds nothing to join and returns at once.
void SimilarPictures::WaitForGroupScan() {
  std::thread ending;
  {
    // Not joined under the lock: the scan takes it to hand its groups over.
    std::lock_guard lock(scanMutex_);
    ending = std::move(scanThread_);
  }
  if (ending.joinable()) ending.join();
}

// Flattens all groups into one list so that a single FindEach pass serves them, then rebuilds each
// group from the pairs that still count.
std::vector<std::vector<std::string>> SplitGroups(
    const std::vector<std::vector<std::string>>& groups, const SignatureIndex& index,
    int maxDistance, const std::set<IllustPair>& notDuplicates) {
  std::vector<std::string> everyMember;
  for (const auto& group : groups)
    everyMember.insert(everyMember.end(), group.begin(), group.end());
  const auto found = index.FindEach(everyMember);
  std::vector<std::vector<std::string>> out;
  size_t next = 0;  // the position in `found` of the group's first member
  for (const auto& group : groups) {
    std::vector<std::string> members;
    std::vector<utils::ImageSignature> signatures;
    for (const std::string& id : group) {
      // `next` advances for missing members too, which keeps it in step: with groups [a, b] and
      // [c, d] and b deleted, c still reads position 2.
      if (const auto& signature = found[next++]) {
        members.push_back(id);
        signatures.push_back(*signature);
      }
    }
    // A group is a few pictures; comparing every pair of it is cheap.
    DisjointSets sets(members.size());
    for (uint32_t i = 0; i < members.size(); ++i) {
      for (uint32_t j = i + 1; j < members.size(); ++j) {
        // A marked pair only loses its own link. If a-b and b-c are close and a-c is marked, all
        // three stay together through b; if a-b is marked and a-c is too far, a drops out and b-c
        // remains.
        if (utils::SignatureDistance(signatures[i], signatures[j]) <= maxDistance &&
            !notDuplicates.contains(OrderedPair(members[i], members[j]))) {
          sets.Join(i, j);
        }
      }
    }
    std::map<uint32_t, std::vector<std::string>> byRoot;
    for (uint32_t i = 0; i < members.size(); ++i) byRoot[sets.Find(i)].push_back(members[i]);
    for (auto& [root, part] : byRoot) {
      if (part.size() >= 2) out.push_back(std::move(part));
    }
  }
  // Cutting can change the sizes, so the order is made anew. Parts keep their group's member
  // order, so with groups sorted by identifier, front() is the smallest one.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return a.size() != b.size() ? a.size() > b.size() : a.front() < b.front();
  });
  return out;
}

}  // namespace vistrelle::similar
