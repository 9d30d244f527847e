// The JSON body of every request type: any body is either read into the request record or
// refused, never crashes, and a record that was read writes out as JSON that reads back the same.

#include <boost/json/parse.hpp>

#include <cstdint>
#include <cstdlib>

#include "api/books.hpp"
#include "api/illust_register.hpp"
#include "api/illust_update.hpp"
#include "api/tag_register.hpp"
#include "api/tag_update.hpp"
#include "fuzz_input.hpp"
#include "json/in_place.hpp"
#include "json/json.hpp"

namespace {

template <class Record>
void readAs(const boost::json::value& body) {
  using namespace vistrelle;
  Record record;
  if (!json::Read(body, record)) return;
  const std::string written = json::Encode(record);
  auto reparsed = json::ParseFirst(written);
  Record again;
  if (!reparsed || !json::Read(*reparsed, again) || json::Encode(again) != written) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vistrelle;
  // As the server reads bodies: strings without escapes are left in the text.
  auto body = json::ParseFirst(fuzz::AsText(data, size), json::Strings::Referenced);
  if (!body) return 0;
  readAs<api::IllustRegisterRequest>(*body);
  readAs<api::IllustUpdateRequest>(*body);
  readAs<api::IllustDeleteRequest>(*body);
  readAs<api::TagRegisterRequest>(*body);
  readAs<api::TagUpdateRequest>(*body);
  readAs<api::TagDeleteRequest>(*body);
  readAs<api::BookCreateRequest>(*body);
  readAs<api::BookUpdateRequest>(*body);
  readAs<api::BookDeleteRequest>(*body);
  return 0;
}
