#pragma once

// The similar pictures endpoints: the stored pictures that resemble a stored one or a picture
// sent, merging two into one, marking two as not the same, and the groups of the whole archive.

#include <boost/describe.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/illust_search.hpp"
#include "app/context.hpp"
#include "app/data_layout.hpp"
#include "http/message.hpp"
#include "json/in_place.hpp"
#include "similar/similar_pictures.hpp"
#include "store/client.hpp"
#include "utils/progress.hpp"

namespace vistrelle::api {

struct SimilarBookInfo {
  std::string bookID;
  std::string bookName;
};
BOOST_DESCRIBE_STRUCT(SimilarBookInfo, (), (bookID, bookName))

// A stored picture beside another: the gallery's facts of it, how far its signature lies from the
// other's, and what the side-by-side view shows (size, file size, thumbnails, books).
struct SimilarIllustResponse {
  IllustSearchResponse illust;  // as the gallery lists it
  int distance = 0;
  int width = 0;
  int height = 0;
  int64_t fileSize = 0;
  std::vector<int> thumbs;
  std::optional<std::vector<SimilarBookInfo>> books;  // null when in no book
};
BOOST_DESCRIBE_STRUCT(SimilarIllustResponse, (),
                      (illust, distance, width, height, fileSize, thumbs, books))

// POST /api/similar/picture
struct SimilarPictureRequest {
  json::InPlaceString base64;  // a data URL, as registration takes it
};
BOOST_DESCRIBE_STRUCT(SimilarPictureRequest, (), (base64))

// POST /api/similar/merge and /api/similar/not-duplicate
struct SimilarPairRequest {
  std::vector<std::string> illustIDs;  // two different illustrations
  std::string keepID;                  // merge: the one to keep; empty keeps the larger
};
BOOST_DESCRIBE_STRUCT(SimilarPairRequest, (), (illustIDs, keepID))

struct SimilarMergeResponse {
  std::string keptID;
  std::string removedID;
};
BOOST_DESCRIBE_STRUCT(SimilarMergeResponse, (), (keptID, removedID))

// GET /api/similar/groups/?page=N
struct SimilarGroupsResponse {
  utils::WorkProgress progress;
  // Pictures of older archives and imports getting their signatures in the background: until
  // that ends, the groups may lack some.
  utils::WorkProgress signatures;
  bool scanned = false;
  int64_t total = 0;  // groups over all pages
  // Each group's first member at distance 0, the others at their distance from it.
  std::vector<std::vector<SimilarIllustResponse>> groups;
};
BOOST_DESCRIBE_STRUCT(SimilarGroupsResponse, (), (progress, signatures, scanned, total, groups))

// GET /api/similar/illust/?illustID=...: the stored pictures near it, nearest first; null when
// none is.
void SimilarToIllustRequestHandler(http::Response& w, const http::Request& r, store::Client& client,
                                   const app::Context& ctx, const app::DataLayout& data,
                                   similar::SimilarPictures& similar);
// POST /api/similar/picture: the same for a picture sent as a data URL; nothing is stored.
void SimilarToPictureRequestHandler(http::Response& w, http::Request& r, store::Client& client,
                                    const app::Context& ctx, const app::DataLayout& data,
                                    similar::SimilarPictures& similar);
// POST /api/similar/merge: one picture stays (the one named, or the one of more pixels) with the
// tags of both, the other's source address when it has none, and the other's places in books;
// the other is deleted with its files. One transaction: all of it or nothing.
void SimilarMergeRequestHandler(http::Response& w, const http::Request& r, store::Client& client,
                                const app::Context& ctx, const app::DataLayout& data,
                                similar::SimilarPictures& similar);
// POST /api/similar/not-duplicate: the pair is never proposed as the same picture again.
void NotDuplicateRequestHandler(http::Response& w, const http::Request& r, store::Client& client,
                                const app::Context& ctx, const app::DataLayout& data,
                                similar::SimilarPictures& similar);
// GET /api/similar/groups/?page=N: the last scan's groups, 20 a page, largest first, and the
// progress of a scan under way.
void SimilarGroupsRequestHandler(http::Response& w, const http::Request& r, store::Client& client,
                                 const app::Context& ctx, const app::DataLayout& data,
                                 similar::SimilarPictures& similar);
// POST /api/similar/groups/scan: starts a scan of the whole archive in the background.
void SimilarGroupsScanRequestHandler(http::Response& w, const http::Request& r,
                                     store::Client& client, const app::Context& ctx,
                                     const app::DataLayout& data,
                                     similar::SimilarPictures& similar);

}  // namespace vistrelle::api
