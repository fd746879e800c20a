/*
 * Implements UTF-8 validation, lossy repair, Unicode white-space trimming and detection, and ASCII
 * case helpers, all built on one decoder. decode_at reads a single code point and rejects overlong
 * forms, surrogates and values past U+10FFFF. The forward scans step by each decoded length. The
 * trim's backward scan uses white_space_ending_at to find where the last code point begins. On an
 * ill-formed sequence a caller either stops, skips one byte, or writes a replacement, each by its
 * own rule.
 */
#include "core/text.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>

namespace torvane {

namespace {

// length is the number of bytes the code point takes, 1 to 4.
struct Decoded {
    char32_t code_point;
    std::size_t length;
};

// Decodes the code point at `at`, or nothing when the bytes there are not well-formed UTF-8.
std::optional<Decoded> decode_at(std::string_view text, std::size_t at) noexcept {
    // at must be below text.size(); only the continuation bytes are bounds-checked below.
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t lead = byte(at);
    if (lead < 0x80) return Decoded{lead, 1};
    std::size_t length = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    // The lead byte's high bits give the length and its low bits the top of the value; minimum is
    // the smallest code point that needs that many bytes, so a shorter one is an overlong form.
    if ((lead & 0xE0) == 0xC0) {
        length = 2, value = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, value = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, value = lead & 0x07, minimum = 0x10000;
    } else {
        // A continuation byte (10xxxxxx) or a lead of 0xF8 or above cannot start a sequence.
        return std::nullopt;
    }
    if (at + length > text.size()) return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        const std::uint8_t next = byte(at + i);
        if ((next & 0xC0) != 0x80) return std::nullopt;
        // Example: E2 82 AC gives 0x2, then (0x2 << 6) | 0x02 = 0x82, then (0x82 << 6) | 0x2C =
        // 0x20AC.
        value = (value << 6) | (next & 0x3F);
    }
    // C0 80 decodes to 0, below the minimum 0x80, so it is refused as overlong; ED A0 80 decodes
    // to 0xD800, a surrogate.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
    return Decoded{value, length};
}

// Compares code points, not bytes, so callers decode first; tab to carriage return (0x09 to 0x0D),
// NEL and 0x2000 to 0x200A are ranges here.
bool is_white_space(char32_t c) noexcept {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// The length of the white-space code point that ends at `end`, or 0.
std::size_t white_space_ending_at(std::string_view text, std::size_t end) noexcept {
    // Steps back over continuation bytes to the first lead byte, which must decode to exactly
    // `length` bytes; a text ending in C2 A0 skips A0, then decodes C2 A0 as U+00A0 and returns 2.
    for (std::size_t length = 1; length <= 4 && length <= end; ++length) {
        const std::size_t start = end - length;
        if ((static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) continue;
        auto decoded = decode_at(text, start);
        if (decoded && decoded->length == length && is_white_space(decoded->code_point)) return length;
        return 0;
    }
    return 0;
}

}  // namespace

bool is_valid_utf8(std::string_view text) noexcept {
    for (std::size_t at = 0; at < text.size();) {
        auto decoded = decode_at(text, at);
        if (!decoded) return false;
        at += decoded->length;
    }
    return true;
}

std::string to_utf8_lossy(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        if (auto decoded = decode_at(bytes, at)) {
            text.append(bytes.substr(at, decoded->length));
            at += decoded->length;
        } else {
            text.append("\xEF\xBF\xBD");
            ++at;
        }
    }
    return text;
}

std::string_view trim_unicode_whitespace(std::string_view text) noexcept {
    // Backward decoding is only tried on valid text; otherwise the six ASCII white-space bytes are
    // trimmed.
    if (!is_valid_utf8(text)) {
        constexpr std::string_view kAscii = " \t\n\v\f\r";
        const auto first = text.find_first_not_of(kAscii);
        // Empty text, or text that is all white space, gives an empty view.
        if (first == std::string_view::npos) return {};
        return text.substr(first, text.find_last_not_of(kAscii) - first + 1);
    }
    std::size_t begin = 0;
    while (begin < text.size()) {
        auto decoded = decode_at(text, begin);
        if (!decoded || !is_white_space(decoded->code_point)) break;
        begin += decoded->length;
    }
    std::size_t end = text.size();
    // end never passes begin, so text that is all white space has begin at the end and skips this
    // loop.
    while (end > begin) {
        const std::size_t length = white_space_ending_at(text, end);
        if (length == 0) break;
        end -= length;
    }
    return text.substr(begin, end - begin);
}

bool contains_unicode_whitespace(std::string_view text) noexcept {
    for (std::size_t at = 0; at < text.size();) {
        auto decoded = decode_at(text, at);
        // An ill-formed byte is skipped one at a time, so valid white space after it is still
        // found.
        if (!decoded) {
            ++at;
            continue;
        }
        if (is_white_space(decoded->code_point)) return true;
        at += decoded->length;
    }
    return false;
}

std::string ascii_lower(std::string_view text) {
    std::string lowered(text);
    // Calls the char overload from the header once per byte.
    for (char& c : lowered) c = ascii_lower(c);
    return lowered;
}

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    append_percent_decoded(out, text);
    return out;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept {
    // The sizes are compared first, so std::equal never reads past the end of b.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

}  // namespace torvane
