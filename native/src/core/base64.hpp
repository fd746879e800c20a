#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace torvane {

// Standard Base64 (RFC 4648 alphabet) with "=" padding.
std::string encode_base64(std::string_view bytes);

// Decodes standard padded Base64 and refuses every other spelling of the same bytes: a length that
// is not a multiple of four, a character outside the alphabet, padding anywhere but at the end or
// more than two "=", and non-zero bits left over in the last character before the padding.
std::optional<std::string> decode_base64_strict(std::string_view text);

}  // namespace torvane
