/*
 * Finds pictures that look alike by the distance between their image signatures, and lets a pair
 * be merged or marked as different. The two nearness reads obtain a signature, from the index or
 * from an uploaded picture, and share respondNearest, which asks the index for matches and lets
 * describe add the facts from the database and the data folder. The groups page goes through
 * describe as well. A merge changes the records in one transaction and removes files only after
 * the commit. Index and database are read one after the other, so a picture can disappear in
 * between and is then left out.
 */
#include "api/similar.hpp"

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>

#include "api/illust_update.hpp"
#include "app/fault_point.hpp"
#include "app/platform_memory.hpp"
#include "app/platform_time.hpp"
#include "app/standard_error.hpp"
#include "utils/reply.hpp"
#include "utils/thumbnails.hpp"
#include "utils/webp.hpp"

namespace vistrelle::api {

namespace {

// As many as fit side by side on the viewer's strip and the notice.
constexpr size_t kNearestLimit = 20;
// Counts groups and not pictures, so a page can show more pictures than this.
constexpr int64_t kGroupsPerPage = 20;

constexpr std::string_view kReadFailed = "InternalError: Failed to get illusts.";
constexpr std::string_view kReadFailedNotice = "データベースからのイラストの取得に失敗しました。";
constexpr std::string_view kNotFound = "NotFound: Illust not found.";
constexpr std::string_view kNotAnImage =
    "ImageConvertFailed: Maybe the file is corrupted or it is not an image.";
constexpr std::string_view kNotAPair = "InvalidPair: Two different illusts are needed.";

// The side-by-side facts of `matches`, in their order; one deleted meanwhile is left out.
store::Result<std::vector<SimilarIllustResponse>> describe(
    const std::vector<similar::Match>& matches, store::Client& client, const app::Context& ctx,
    const app::DataLayout& data) {
  std::vector<std::string> ids;
  for (const auto& match : matches) ids.push_back(match.illustID);
  std::vector<SimilarIllustResponse> described;
  if (ids.empty()) return described;
  auto illusts =
      client.Illust.Query().Where(store::illust::IllustIDIn(ids)).WithTags().WithBooks().All(ctx);
  if (!illusts) return std::unexpected(illusts.error());
  // The query returns the records in an order of its own. Looking them up by ID while walking
  // `matches` keeps the order of the matches: for c, a, b with a deleted, the result is c, b.
  std::map<std::string, std::shared_ptr<store::Illust>, std::less<>> byID;
  for (auto& illust : *illusts) byID[illust->IllustID] = illust;

  for (const auto& match : matches) {
    auto found = byID.find(match.illustID);
    if (found == byID.end()) continue;
    const store::Illust& illust = *found->second;
    SimilarIllustResponse reply{.illust = ToIllustSearchResponse(illust),
                                .distance = match.distance};
    // A picture whose file cannot be read is still listed, only without its measurements and
    // thumbnails.
    if (auto image = utils::ReadIllustImage(data.illusts, data.thumbs, illust.IllustID)) {
      reply.width = image->width;
      reply.height = image->height;
      reply.thumbs = std::move(image->thumbs);
    }
    std::error_code error;
    // The overload with an error code does not throw, so a missing file leaves the size unset and
    // the rest of the list goes on.
    const auto size = std::filesystem::file_size(data.illusts / (illust.IllustID + ".webp"), error);
    if (!error) reply.fileSize = static_cast<int64_t>(size);
    for (const auto& book : illust.Edges.Books) {
      if (!reply.books) reply.books.emplace();
      reply.books->push_back({book->BookID, book->BookName});
    }
    described.push_back(std::move(reply));
  }
  return described;
}

// The reply of the two nearness reads: the pictures near `signature`, or null when none is.
void respondNearest(http::Response& w, utils::ImageSignature signature, std::string_view except,
                    store::Client& client, const app::Context& ctx, const app::DataLayout& data,
                    const similar::SimilarPictures& similar) {
  // `except` keeps a stored picture out of its own result. An uploaded picture has no ID and
  // passes an empty one.
  auto matches = similar.Index().Nearest(signature, utils::kSimilarDistance, kNearestLimit, except);
  auto described = describe(matches, client, ctx, data);
  if (!described) {
    utils::RespondMessage(w, 500, kReadFailed);
    utils::ShowErrorDialog(kReadFailedNotice);
  }
  // Stays null too when there were matches but all of them were deleted before describe read them.
  std::optional<std::vector<SimilarIllustResponse>> reply;
  if (!described->empty()) reply = std::move(*described);
  utils::RespondJSON(w, 200, reply);
}

// The size is tested first, which makes the two index accesses valid. One ID, the same ID twice,
// or an empty ID is refused; mergeRecords and NotDuplicateRequestHandler rely on this when they
// expect exactly two records.
bool isPair(const SimilarPairRequest& req) {
  return req.illustIDs.size() == 2 && req.illustIDs[0] != req.illustIDs[1] &&
         !req.illustIDs[0].empty() && !req.illustIDs[1].empty();
}

// The width is widened before multiplying, because 50000 x 50000 is 2,500,000,000 and exceeds a
// 32-bit int. An unreadable image counts as 0 pixels and so loses to any readable one.
int64_t pixelsOf(const app::DataLayout& data, const std::string& illustID) {
  auto image = utils::ReadIllustImage(data.illusts, data.thumbs, illustID);
  return image ? int64_t{image->width} * image->height : 0;
}

// `message` is only a view, so it has to point at text that lasts, such as a literal or one of the
// constants above. Text made at run time belongs in `cause`, which owns its characters.
struct MergeFailure {
  unsigned status;
  std::string_view message;
  std::string cause;  // for the log; empty when the request was at fault
};

// The merge's records, in one transaction. Answers the kept and the removed illustration.
std::expected<SimilarMergeResponse, MergeFailure> mergeRecords(const SimilarPairRequest& req,
                                                               store::Client& client,
                                                               const app::Context& ctx,
                                                               const app::DataLayout& data) {
  auto storeFailure = [](const store::Error& e) {
    return std::unexpected(
        MergeFailure{500, "InternalError: Failed to merge illusts.", e.Message()});
  };
  // The pair is read inside the same transaction that changes it, so the links compared below and
  // the links written belong together. Every return before Commit leaves the changes uncommitted.
  auto tx = client.Tx(ctx);
  if (!tx) return storeFailure(tx.error());
  auto illusts = (*tx)
                     ->Illust.Query()
                     .Where(store::illust::IllustIDIn(req.illustIDs))
                     .WithTags()
                     .WithBooks()
                     .All(ctx);
  if (!illusts) return storeFailure(illusts.error());
  // The handler has made sure of two different IDs, so fewer than two records means that one does
  // not exist. The empty cause marks this as the request's fault.
  if (illusts->size() != 2) return std::unexpected(MergeFailure{404, kNotFound, {}});

  // The one named, or the one of more pixels (the first named when they are as large).
  std::string keepID = req.keepID;
  if (keepID.empty()) {
    keepID = pixelsOf(data, req.illustIDs[1]) > pixelsOf(data, req.illustIDs[0]) ? req.illustIDs[1]
                                                                                 : req.illustIDs[0];
  }
  // The records need not come back in the order of the request, so the kept one is found by its
  // ID. The handler has checked that a given keepID is one of the two; if it is not the first
  // record, it is the second.
  const bool firstKept = (*illusts)[0]->IllustID == keepID;
  const store::Illust& kept = *(*illusts)[firstKept ? 0 : 1];
  const store::Illust& other = *(*illusts)[firstKept ? 1 : 0];

  std::vector<int64_t> addedTags;
  for (const auto& tag : other.Edges.Tags) {
    // Only the tags the kept illustration lacks are added: if it holds 1 and 2 and the other holds
    // 2 and 3, just 3 is linked.
    const bool held = std::any_of(kept.Edges.Tags.begin(), kept.Edges.Tags.end(),
                                  [&](const auto& t) { return t->ID == tag->ID; });
    if (!held) addedTags.push_back(tag->ID);
  }
  auto update = (*tx)->Illust.UpdateOneID(kept.ID).AddTagIDs(addedTags);
  // An address the kept illustration already has stays; the other's is used only to fill an empty
  // one.
  if (kept.OriginalURL.empty()) update.SetOriginalURL(other.OriginalURL);
  if (auto saved = update.Save(ctx); !saved) return storeFailure(saved.error());

  // A book's pages have no order of their own beyond the illustrations they hold, so the kept
  // one takes the other's place by joining each of its books; a book that holds both keeps one.
  for (const auto& book : other.Edges.Books) {
    const bool held = std::any_of(kept.Edges.Books.begin(), kept.Edges.Books.end(),
                                  [&](const auto& b) { return b->ID == book->ID; });
    // If the other is in books 4 and 7 and the kept one already in 7, only book 4 gains a link.
    if (held) continue;
    auto saved = (*tx)->Book.UpdateOneID(book->ID).AddIllustIDs({kept.ID}).Save(ctx);
    if (!saved) return storeFailure(saved.error());
  }
  app::FaultPoint("merge-delete");
  // Its tag and book links, signature and checksums go with it (cascades and triggers).
  if (auto deleted = (*tx)->Illust.DeleteOneID(other.ID).Exec(ctx); !deleted) {
    return storeFailure(deleted.error());
  }
  // Until this succeeds the merge is not lasting, which is why the handler touches neither files
  // nor index before mergeRecords has returned a result.
  if (auto committed = (*tx)->Commit(); !committed) return storeFailure(committed.error());
  return SimilarMergeResponse{kept.IllustID, other.IllustID};
}

}  // namespace

void SimilarToIllustRequestHandler(http::Response& w, const http::Request& r, store::Client& client,
                                   const app::Context& ctx, const app::DataLayout& data,
                                   similar::SimilarPictures& similar) {
  if (!utils::ValidateRequestMethod(w, r, "GET")) return;
  const std::string illustID = r.Query("illustID");
  if (illustID.empty()) return utils::RespondMessage(w, 400, "`illustID` cannot be empty.");
  // Asks the database first, because the index alone cannot tell an unknown picture, which gets
  // 404, from a recorded one that has no signature yet, which gets null.
  auto exists = client.Illust.Query().Where(store::illust::IllustIDEQ(illustID)).Exist(ctx);
  if (!exists) {
    utils::RespondMessage(w, 500, kReadFailed);
    utils::ShowErrorDialog(kReadFailedNotice);
  }
  if (!*exists) return utils::RespondMessage(w, 404, kNotFound);
  // A picture whose signature the background job has not made yet resembles nothing so far.
  const auto signature = similar.Index().Find(illustID);
  // An unset optional, used only to write null; its element type plays no part.
  if (!signature) return utils::RespondJSON(w, 200, std::optional<std::vector<int>>());
  respondNearest(w, *signature, illustID, client, ctx, data, similar);
}

// Drops each form of the picture as soon as the next one exists, first the request text, then the
// file bytes, then the pixels, so that none of them is still held during the search.
void SimilarToPictureRequestHandler(http::Response& w, http::Request& r, store::Client& client,
                                    const app::Context& ctx, const app::DataLayout& data,
                                    similar::SimilarPictures& similar) {
  if (!utils::ValidateRequestMethod(w, r, "POST")) return;
  SimilarPictureRequest req;
  if (!utils::DecodeJSONBody(w, r, req)) return;
  auto file = utils::DecodeDataURL(req.base64);
  if (!file) return utils::RespondMessage(w, 400, kNotAnImage);
  // Swapping with a temporary string frees the buffer, where clear() could keep its capacity.
  // After this req.base64 refers to freed memory and must not be read again.
  std::string().swap(r.body);  // req.base64 viewed it
  auto pixels = utils::DecodeImage(*file);
  file = {};
  if (!pixels) return utils::RespondMessage(w, 400, kNotAnImage);
  const utils::ImageSignature signature = utils::ComputeImageSignature(*pixels);
  pixels = {};
  // Has to follow the line that drops the pixels, since before it their buffer would still be in
  // use.
  app::ReturnFreeMemory();
  respondNearest(w, signature, {}, client, ctx, data, similar);
}

void SimilarMergeRequestHandler(http::Response& w, const http::Request& r, store::Client& client,
                                const app::Context& ctx, const app::DataLayout& data,
                                similar::SimilarPictures& similar) {
  if (!utils::ValidateRequestMethod(w, r, "POST")) return;
  SimilarPairRequest req;
  if (!utils::DecodeJSONBody(w, r, req)) return;
  if (!isPair(req)) return utils::RespondMessage(w, 400, kNotAPair);
  // An empty keepID is allowed and leaves the choice to mergeRecords. A foreign ID has to be
  // stopped here, because mergeRecords would take it to mean the second record and delete the
  // first.
  if (!req.keepID.empty() && req.keepID != req.illustIDs[0] && req.keepID != req.illustIDs[1]) {
    return utils::RespondMessage(w, 400, "InvalidPair: The illust to keep must be one of the two.");
  }
  auto merged = mergeRecords(req, client, ctx, data);
  if (!merged) {
    utils::RespondMessage(w, merged.error().status, merged.error().message);
    // Without a cause the reply is all there is, as for the 404; a failure of the store goes on to
    // the log and the notice.
    if (merged.error().cause.empty()) return;
    app::WriteStandardError(app::LogTimestamp() + " merging illusts: " + merged.error().cause +
                            '\n');
    utils::ShowErrorDialog("イラストの統合に失敗しました。");
  }
  // The record is gone, so its files follow, as a single delete does; a crash before this leaves
  // files that start-up sets aside.
  app::FaultPoint("merge-committed");
  // One ID goes in, so an empty result means that its image could not be removed. The merge itself
  // is already committed at this point and stays in force despite the 500.
  if (ForgetDeletedIllusts(data, similar, {merged->removedID}).empty()) {
    utils::RespondMessage(w, 500, "InternalError: Failed to delete illust.");
    utils::ShowErrorDialog("イラストの削除に失敗しました。");
  }
  utils::RespondJSON(w, 200, *merged);
}

void NotDuplicateRequestHandler(http::Response& w, const http::Request& r, store::Client& client,
                                const app::Context& ctx, const app::DataLayout&,
                                similar::SimilarPictures&) {
  if (!utils::ValidateRequestMethod(w, r, "POST")) return;
  SimilarPairRequest req;
  if (!utils::DecodeJSONBody(w, r, req)) return;
  if (!isPair(req)) return utils::RespondMessage(w, 400, kNotAPair);
  auto count = client.Illust.Query().Where(store::illust::IllustIDIn(req.illustIDs)).Count(ctx);
  // The pair is recorded only when both illustrations exist. Otherwise `recorded` is a plain
  // success, which lets a count of 1 pass the failure test below and reach the 404. Testing
  // `count` first keeps a failed count from being dereferenced.
  auto recorded = count && *count == 2
                      ? similar::RecordNotDuplicate(client, ctx, req.illustIDs[0], req.illustIDs[1])
                      : store::Result<void>{};
  if (!count || !recorded) {
    utils::RespondMessage(w, 500, "InternalError: Failed to mark illusts.");
    utils::ShowErrorDialog("重複ではないことを記録できませんでした。");
  }
  if (*count != 2) return utils::RespondMessage(w, 404, kNotFound);
  utils::RespondMessage(w, 200, "Illusts marked as not duplicates.");
}

void SimilarGroupsRequestHandler(http::Response& w, const http::Request& r, store::Client& client,
                                 const app::Context& ctx, const app::DataLayout& data,
                                 similar::SimilarPictures& similar) {
  if (!utils::ValidateRequestMethod(w, r, "GET")) return;
  auto status = similar.GroupsStatus(client, ctx);
  if (!status) {
    utils::RespondMessage(w, 500, kReadFailed);
    utils::ShowErrorDialog(kReadFailedNotice);
  }
  // Filled by position, so the order has to follow the fields of SimilarGroupsResponse. The total
  // covers all groups found, not just those of this page.
  SimilarGroupsResponse reply{status->progress,
                              similar.SignatureProgress().Snapshot(),
                              status->scanned,
                              static_cast<int64_t>(status->groups.size()),
                              {}};
  // With 45 groups, page 3 starts at 40 and ends at 45, the smaller of 45 and 60. Page -5 is
  // raised to 0 and shows the first page; page 4 starts at 60, beyond the end, so both loops are
  // skipped and the list stays empty.
  const int64_t first = std::max<int64_t>(0, parsePageNumber(r) - 1) * kGroupsPerPage;
  const int64_t end = std::min(reply.total, first + kGroupsPerPage);
  std::vector<std::string> pageMembers;
  for (int64_t g = first; g < end; ++g) {
    const auto& group = status->groups[static_cast<size_t>(g)];
    pageMembers.insert(pageMembers.end(), group.begin(), group.end());
  }
  // One lookup serves the whole page. It has one entry for each ID in the order of pageMembers, so
  // the loop below must walk groups and members in the same order as the loop above.
  const auto signatures = similar.Index().FindEach(pageMembers);
  size_t next = 0;  // the position in `signatures` of the group's first member
  for (int64_t g = first; g < end; ++g) {
    const auto& group = status->groups[static_cast<size_t>(g)];
    // Distances within a group are measured from its first member.
    const auto& origin = signatures[next];
    std::vector<similar::Match> members;
    for (const std::string& id : group) {
      // Advances before the test that may skip this member; otherwise a deleted picture would
      // shift the signatures of all that follow. When the first member itself is gone there is
      // nothing to measure from, and the whole group is skipped.
      const auto& signature = signatures[next++];
      if (!origin || !signature) continue;  // deleted since the status was read
      members.push_back({id, utils::SignatureDistance(*origin, *signature)});
    }
    auto described = describe(members, client, ctx, data);
    if (!described) {
      utils::RespondMessage(w, 500, kReadFailed);
      utils::ShowErrorDialog(kReadFailedNotice);
    }
    // A group with no members left is still added, as an empty list, so the reply keeps one entry
    // for each group of the page.
    reply.groups.push_back(std::move(*described));
  }
  utils::RespondJSON(w, 200, reply);
}

// Answers as soon as the scan has started; its progress and the groups it finds are read through
// SimilarGroupsRequestHandler.
void SimilarGroupsScanRequestHandler(http::Response& w, const http::Request& r, store::Client&,
                                     const app::Context& ctx, const app::DataLayout&,
                                     similar::SimilarPictures& similar) {
  if (!utils::ValidateRequestMethod(w, r, "POST")) return;
  if (!similar.StartGroupScan(ctx)) {
    return utils::RespondMessage(w, 409,
                                 "ScanInProgress: A search for similar pictures is running.");
  }
  utils::RespondMessage(w, 200, "Scan started.");
}

}  // namespace vistrelle::api
