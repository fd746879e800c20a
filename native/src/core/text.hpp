#pragma once

#include <string>
#include <string_view>

namespace torvane {

constexpr bool is_ascii_digit(char c) noexcept { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_alpha(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_ascii_hex(char c) noexcept {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// "A" to "Z" as "a" to "z"; every other byte as it is. The one lowering of protocol text (schemes,
// hosts, header names, digests): never locale-dependent, never beyond ASCII.
constexpr char ascii_lower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The text with its ASCII letters lowered.
std::string ascii_lower(std::string_view text);

// Whether the texts are equal once ASCII letters are lowered.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept;

// The value of one hexadecimal digit of either case, or -1.
constexpr int hex_digit_value(char c) noexcept {
    if (is_ascii_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Appends `text` to `out` (a std::string, or a SecretString for a secret) with each "%" followed by
// two hexadecimal digits of either case decoded as that byte; any other "%" stays as it is. With
// `plus_as_blank` a "+" is read as a blank, as in a form's component.
template <class Out>
void append_percent_decoded(Out& out, std::string_view text, bool plus_as_blank = false) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+' && plus_as_blank) {
            c = ' ';
        } else if (c == '%' && i + 2 < text.size() && is_ascii_hex(text[i + 1]) && is_ascii_hex(text[i + 2])) {
            c = static_cast<char>(hex_digit_value(text[i + 1]) * 16 + hex_digit_value(text[i + 2]));
            i += 2;
        }
        out.append(std::string_view(&c, 1));
    }
}

// The text with its percent escapes decoded (see `append_percent_decoded`).
std::string percent_decode(std::string_view text);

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
