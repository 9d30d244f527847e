#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace vistrelle::utils {

// Decodes standard base64 (RFC 4648 section 4: "+" and "/", "=" padding required). Carriage
// returns and line feeds anywhere in the text are skipped, as in MIME line-wrapped data; any other
// deviation (URL-safe characters, missing padding, text after the padding) gives nothing.
std::optional<std::vector<uint8_t>> DecodeBase64(std::string_view text);

}  // namespace vistrelle::utils
