#pragma once

// Creating tags: the fixed list of tag types, CreateTag (the only way a tag comes into being) and
// CreateTagAlias.

#include <array>
#include <expected>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "app/context.hpp"
#include "store/client.hpp"

namespace vistrelle::utils {

// The tag types, compared byte for byte: "Work" or " work" is not a type.
inline constexpr std::array<std::string_view, 4> kTagTypes = {"work", "character", "author",
                                                              "other"};

bool IsTagType(std::string_view type);

// Why CreateTag gave up. Nothing it wrote is kept in any of these cases.
enum class TagCreateFailure {
  InvalidTagType,     // the type is not one of kTagTypes
  OfficialNameTaken,  // another tag already has the official name
  ParentNotFound,     // no tag has the parent identifier
  StoreFailed,        // the database refused or failed; `cause` says why
};

struct TagCreateError {
  TagCreateFailure kind;
  // The text for the person at the machine (Japanese), and the place that chose it.
  std::string notice;
  std::source_location where;
  std::optional<store::Error> cause;
};

// Creates a tag with its aliases and, when `parentTagID` is not empty, its parent link, in one
// transaction: the tag is stored whole or not at all. Every alias text gets a row of its own, empty
// texts and repeats included. Returns the new tag (detached from the transaction).
std::expected<std::shared_ptr<store::Tag>, TagCreateError> CreateTag(
    std::string_view tagType, std::string officialName, const std::vector<std::string>& aliases,
    std::string_view parentTagID, store::Client& client, const app::Context& ctx);

// The notice shown when an alias row cannot be stored.
inline constexpr std::string_view kTagAliasCreateFailedNotice = "タグの別名の登録に失敗しました。";

// Inserts one alias row with `alias` and no owning tag, on `client` (which may be a transaction's
// client), and returns it; its id is what a tag links to.
store::Result<std::shared_ptr<store::TagAlias>> CreateTagAlias(std::string alias,
                                                               store::Client& client,
                                                               const app::Context& ctx);

}  // namespace vistrelle::utils
