#pragma once

#include <optional>
#include <string_view>

#include "core/error.hpp"

namespace torvane::auth {

// The input rules of the account commands. Each refuses with kind "validation" and its one fixed
// sentence; lengths are counted in UTF-8 bytes, and callers trim user names and addresses first.

// 3 to 20 bytes, each an ASCII letter, digit or "_".
Result<void> validate_username(std::string_view username);

// At most 254 bytes, no ASCII white space, a non-empty local part before the first "@" and a domain
// after it that holds a "." at neither end.
Result<void> validate_email(std::string_view email);

// Exactly six ASCII digits.
Result<void> validate_code(std::string_view code);

// A new password of 12 to 128 bytes, any characters.
Result<void> validate_new_password(std::string_view password);

// A UUID as 32 hexadecimal digits, hyphenated 8-4-4-4-12, that form in braces, or after
// "urn:uuid:"; digits in either letter case.
bool is_uuid_text(std::string_view text) noexcept;

// The text, when it is exactly 64 ASCII hexadecimal characters; otherwise none.
std::optional<std::string_view> parse_reset_token(std::optional<std::string_view> text) noexcept;

}  // namespace torvane::auth
