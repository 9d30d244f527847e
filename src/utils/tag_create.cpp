/*
 * Registers tags. The type is checked before the database is touched; one transaction then covers
 * the name check, the alias rows, the parent lookup and the tag row, which links to the ids
 * collected before it. Each failing step returns through fail(), and leaving before Commit also
 * undoes the alias rows already inserted.
 */
#include "utils/tag_create.hpp"

#include <algorithm>
#include <utility>

#include "utils/ids.hpp"

namespace vistrelle::utils {

namespace {

constexpr std::string_view kInvalidTagTypeNotice = "タグの種類が不正です。";
constexpr std::string_view kTagCreateFailedNotice = "タグの登録に失敗しました。";

// `where` defaults to the place that calls fail(), so each return in CreateTag records its own
// position. `cause` stays empty when a check made here, not a store error, is the reason.
std::unexpected<TagCreateError> fail(TagCreateFailure kind, std::string_view notice,
                                     std::optional<store::Error> cause = std::nullopt,
                                     std::source_location where = std::source_location::current()) {
  return std::unexpected(TagCreateError{kind, std::string(notice), where, std::move(cause)});
}

}  // namespace

bool IsTagType(std::string_view type) {
  return std::ranges::find(kTagTypes, type) != kTagTypes.end();
}

store::Result<std::shared_ptr<store::TagAlias>> CreateTagAlias(std::string alias,
                                                               store::Client& client,
                                                               const app::Context& ctx) {
  return client.TagAlias.Create().SetAlias(std::move(alias)).Save(ctx);
}

std::expected<std::shared_ptr<store::Tag>, TagCreateError> CreateTag(
    std::string_view tagType, std::string officialName, const std::vector<std::string>& aliases,
    std::string_view parentTagID, store::Client& client, const app::Context& ctx) {
  using Failure = TagCreateFailure;
  if (!IsTagType(tagType)) return fail(Failure::InvalidTagType, kInvalidTagTypeNotice);

  // The transaction is IMMEDIATE, so the name check below cannot be overtaken by another
  // registration before the insert; if anything fails, the destructor rolls everything back.
  auto tx = client.Tx(ctx);
  if (!tx) return fail(Failure::StoreFailed, kTagCreateFailedNotice, tx.error());
  // Every step below has to go through this client: work done on `client` would not be part of the
  // transaction.
  store::Client& txClient = (*tx)->Client();

  auto taken = txClient.Tag.Query().Where(store::tag::OfficialNameEQ(officialName)).Exist(ctx);
  if (!taken) return fail(Failure::StoreFailed, kTagCreateFailedNotice, taken.error());
  if (*taken) return fail(Failure::OfficialNameTaken, kTagCreateFailedNotice);

  std::vector<int64_t> aliasIDs;
  aliasIDs.reserve(aliases.size());
  for (const auto& text : aliases) {
    auto alias = CreateTagAlias(text, txClient, ctx);
    if (!alias) return fail(Failure::StoreFailed, kTagAliasCreateFailedNotice, alias.error());
    aliasIDs.push_back((*alias)->ID);
  }

  // Holds the parent's row ID, which the link needs, not the textual identifier the caller passed.
  // It stays empty when no parent was asked for.
  std::optional<int64_t> parentID;
  if (!parentTagID.empty()) {
    auto parent =
        txClient.Tag.Query().Where(store::tag::TagIDEQ(std::string(parentTagID))).Only(ctx);
    if (!parent) {
      // An unknown identifier and a failed query are told apart for the caller, although both show
      // the same notice and carry the store's error as cause.
      const auto kind =
          store::IsNotFound(parent.error()) ? Failure::ParentNotFound : Failure::StoreFailed;
      return fail(kind, kTagCreateFailedNotice, parent.error());
    }
    parentID = (*parent)->ID;
  }

  auto tag = txClient.Tag.Create()
                 .SetTagID(GenerateID())
                 .SetCreatedAt(store::Time::Now())
                 .SetTagType(std::string(tagType))
                 .SetOfficialName(std::move(officialName))
                 .AddAliasIDs(aliasIDs)
                 .SetNillableParentID(parentID)
                 .Save(ctx);
  if (!tag) return fail(Failure::StoreFailed, kTagCreateFailedNotice, tag.error());
  (*tag)->Unwrap();  // the record outlives the transaction
  // A failed commit is a failed registration: the record already in hand is dropped and
  // StoreFailed returned.
  if (auto committed = (*tx)->Commit(); !committed) {
    return fail(Failure::StoreFailed, kTagCreateFailedNotice, committed.error());
  }
  // The store's result has a different error type from this function's, so the pointer is moved
  // out of it.
  return std::move(*tag);
}

}  // namespace vistrelle::utils
