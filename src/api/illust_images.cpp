/*
 * Turns a comma-separated list of identifiers into the size and thumbnail widths of each picture
 * found, going by the data directories and not the store.
 */
#include "api/illust_images.hpp"

#include <string_view>

#include "utils/ids.hpp"
#include "utils/reply.hpp"
#include "utils/thumbnails.hpp"

namespace vistrelle::api {

namespace {

// One gallery page needs 10, the book list one cover per book.
constexpr size_t kMaxImagesAtOnce = 100;

}  // namespace

void IllustImagesRequestHandler(http::Response& w, const http::Request& r, store::Client&,
                                const app::Context&, const app::DataLayout& data) {
  if (!utils::ValidateRequestMethod(w, r, "GET")) return;
  std::vector<std::string_view> ids;
  // Must outlive both loops, since ids holds views into this string.
  const std::string list = r.Query("ids");
  for (std::string_view rest = list; !rest.empty();) {
    const size_t comma = rest.find(',');
    // Only identifiers reach the file system: no separator, no dot.
    if (std::string_view id = rest.substr(0, comma); utils::IsPublicID(id)) ids.push_back(id);
    // With "a,b" the rest becomes "b", then empty, which ends the loop; a trailing comma ends it
    // too.
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  }
  // Counts what passed the identifier check, repeats included; malformed entries don't use up the
  // limit.
  if (ids.size() > kMaxImagesAtOnce) {
    return utils::RespondMessage(w, 400, "TooManyIllusts: At most 100 illusts at once.");
  }

  // Set only at the first picture found, as an empty vector would go out as [] instead of null.
  std::optional<std::vector<IllustImageResponse>> reply;
  for (std::string_view id : ids) {
    auto image = utils::ReadIllustImage(data.illusts, data.thumbs, id);
    if (!image) continue;
    if (!reply) reply.emplace();
    reply->push_back({std::string(id), image->width, image->height, std::move(image->thumbs)});
  }
  utils::RespondJSON(w, 200, reply);
}

}  // namespace vistrelle::api
