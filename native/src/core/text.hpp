#pragma once

#include <string>
#include <string_view>

namespace torvane {

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF).
bool is_valid_utf8(std::string_view text) noexcept;

// The text without leading and trailing Unicode white space (the White_Space property, so a
// no-break space or an ideographic space counts). Text that is not valid UTF-8 is trimmed of ASCII
// white space only.
std::string_view trim_unicode_whitespace(std::string_view text) noexcept;

// The bytes as UTF-8 text, each ill-formed sequence replaced by U+FFFD (for file names, which on
// this system are bytes, not text).
std::string to_utf8_lossy(std::string_view bytes);

// Whether any code point of the text is Unicode white space; bytes that are not well-formed UTF-8
// are passed over.
bool contains_unicode_whitespace(std::string_view text) noexcept;

}  // namespace torvane
