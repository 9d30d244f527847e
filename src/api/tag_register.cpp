#include "api/tag_register.hpp"
#include "utils/reply.hpp"
#include "utils/tag_create.hpp"

namespace vistrelle::api {

void TagRegisterRequestHandler(http::Response& w, const http::Request& r, store::Client& client,
                               const app::Context& ctx) {
  if (!utils::ValidateRequestMethod(w, r, "POST")) return;
  TagRegisterRequest req;
  if (!utils::DecodeJSONBody(w, r, req)) return;

  auto created =
      utils::CreateTag(req.tagType, req.officialName, req.aliases, req.parentTagID, client, ctx);
  if (created) return;  // the server answers 200 with an empty body

  // Every refusal is answered, so the client can tell the person what went wrong; the notice
  // follows and the reply is delivered once it has been acknowledged.
  const auto& error = created.error();
  switch (error.kind) {
    case utils::TagCreateFailure::InvalidTagType:
      utils::RespondMessage(
          w, 400, "InvalidTagType: Tag type must be one of work, character, author, other.");
      break;
    case utils::TagCreateFailure::OfficialNameTaken:
      utils::RespondMessage(w, 400, "TagAlreadyExists: Tag already exists.");
      break;
    case utils::TagCreateFailure::ParentNotFound:
      utils::RespondMessage(w, 404, "NotFound: Parent tag not found.");
      break;
    case utils::TagCreateFailure::StoreFailed:
      utils::RespondMessage(w, 500, "InternalError: Failed to register tag.");
      break;
  }
  utils::ShowErrorDialog(error.notice, error.where);
}

}  // namespace vistrelle::api
