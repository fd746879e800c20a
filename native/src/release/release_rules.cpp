/*
 * Checks the text of signed release documents: relative paths whose segments are also valid
 * Windows file names, artifact locations, canonical https addresses and host names, digests,
 * identifiers and dotted version numbers. The path and host checks split their text with
 * all_segments and run a test on each piece, stopping at the first that fails.
 * check_artifact_location sends https text to the URL check and any other text to the path check.
 * Failures come back as releaseTrust errors carrying the header's sentences.
 */
#include "release/release_rules.hpp"

#include <algorithm>
#include <array>

#include "core/text.hpp"
#include "core/url.hpp"

namespace torvane::release {

namespace {

constexpr std::size_t kMaxReleasePathBytes = 240;
constexpr std::size_t kMaxSegmentBytes = 120;

bool is_lower_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Whether the UTF-8 text holds U+0080 to U+0099, encoded as C2 80 to C2 9F.
bool has_c1_control(std::string_view text) {
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const auto next = static_cast<unsigned char>(text[i + 1]);
        if (lead == 0xC2 && next >= 0x80 && next <= 0x9F) return true;
    }
    return false;
}

bool has_byte_below_space(std::string_view text) {
    return std::ranges::any_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

bool has_any_of(std::string_view text, std::string_view bytes) {
    return std::ranges::any_of(text, [&](char c) { return std::ranges::find(bytes, c) != bytes.end(); });
}

// The bytes a path segment may not hold: those below 0x20 and <>"|?*. Looked up, since the rules
// run over every path of a manifest of up to 100,000 entries.
constexpr auto kUnsafeInSegment = [] {
    std::array<bool, 256> unsafe{};
    for (std::size_t c = 0; c < 0x20; ++c) unsafe[c] = true;
    for (const char c : std::string_view("<>\"|?*")) unsafe[static_cast<unsigned char>(c)] = true;
    return unsafe;
}();

bool is_reserved_device_name(std::string_view segment) {
    // The device name is the part before the first dot, so "CON.txt" counts as reserved just as
    // "con" does. Only stems of 3, 4 or 6 bytes can match, and that limit also keeps the copy
    // within the 6-byte buffer.
    const std::string_view stem = segment.substr(0, segment.find('.'));
    if (stem.size() != 3 && stem.size() != 4 && stem.size() != 6) return false;
    std::array<char, 6> letters{};
    for (std::size_t i = 0; i < stem.size(); ++i) letters[i] = ascii_lower(stem[i]);
    const std::string_view lower(letters.data(), stem.size());
    if (lower == "con" || lower == "prn" || lower == "aux" || lower == "nul" || lower == "clock$") return true;
    // COM and LPT count only with a single digit from 1 to 9: "com1" is reserved, while "com0" and
    // "com10" are not.
    return lower.size() == 4 && (lower.starts_with("com") || lower.starts_with("lpt")) && lower[3] >= '1' &&
           lower[3] <= '9';
}

bool is_safe_segment(std::string_view segment) {
    if (segment.empty() || segment.size() > kMaxSegmentBytes) return false;
    if (segment == "." || segment == "..") return false;
    // Windows drops a trailing space or dot, so "a." would name the same file as "a".
    if (segment.back() == ' ' || segment.back() == '.') return false;
    if (std::ranges::any_of(segment, [](char c) { return kUnsafeInSegment[static_cast<unsigned char>(c)]; })) {
        return false;
    }
    return !is_reserved_device_name(segment);
}

template <class Visit>
bool all_segments(std::string_view text, char separator, Visit visit) {
    // Every piece between separators is visited, empty ones too. "a//b" gives "a", "", "b", and
    // "a/" ends with "", so a test that refuses empty pieces also refuses doubled and trailing
    // separators.
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        if (!visit(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start))) {
            return false;
        }
        if (end == std::string_view::npos) return true;
        start = end + 1;
    }
}

}  // namespace

bool is_release_identifier(std::string_view text) noexcept {
    // The first byte must be a letter or digit, and later bytes may also be a dot, underscore or
    // hyphen, so "1.0-rc_2" passes and "-x" does not.
    if (text.empty() || text.size() > 64 || !is_lower_or_digit(text[0])) return false;
    return std::ranges::all_of(text, [](char c) { return is_lower_or_digit(c) || c == '.' || c == '_' || c == '-'; });
}

Result<void> check_release_path(std::string_view text) {
    // Backslash and colon are refused anywhere in the text, before it is split on "/".
    if (text.empty() || text.size() > kMaxReleasePathBytes || text.starts_with('/') || has_any_of(text, "\\:")) {
        return fail(ErrorKind::releaseTrust, kReleasePathNotCanonical);
    }
    if (!all_segments(text, '/', is_safe_segment)) return fail(ErrorKind::releaseTrust, kReleasePathUnsafeSegment);
    return {};
}

Result<void> check_artifact_location(std::string_view text) {
    const bool noncanonical_byte = std::ranges::any_of(text, [](char c) {
        return c == '\\' || c == '\x7f' || static_cast<unsigned char>(c) < 0x20;
    });
    if (text.empty() || noncanonical_byte || has_c1_control(text)) {
        return fail(ErrorKind::releaseTrust, kArtifactLocationNoncanonical);
    }
    // An https address is handled before the colon test below, which would otherwise refuse its
    // scheme.
    if (text.starts_with("https://")) return check_canonical_https_url(text, true, false);
    if (has_any_of(text, "?#:") || text.starts_with('/')) {
        return fail(ErrorKind::releaseTrust, kRelativeArtifactLocationUnsafe);
    }
    return check_release_path(text);
}

Result<void> check_canonical_https_url(std::string_view text, bool query_allowed, bool empty_path_allowed) {
    if (!text.starts_with("https://") || contains_unicode_whitespace(text)) {
        return fail(ErrorKind::releaseTrust, kUrlNotCanonicalHttps);
    }
    const auto url = url::parse_https_url(text);
    if (!url) return fail(ErrorKind::releaseTrust, kUrlInvalid);
    if (!url->username.empty() || !url->password.empty() || url->fragment || (url->query && !query_allowed) ||
        !is_canonical_host_name(url->host)) {
        return fail(ErrorKind::releaseTrust, kUrlNotCanonicalHttps);
    }
    const std::string pathname = url->pathname();
    std::string_view path = pathname;
    while (path.starts_with('/')) path.remove_prefix(1);
    if (path.empty()) {
        if (empty_path_allowed) return {};
        return fail(ErrorKind::releaseTrust, kArtifactUrlPathEmpty);
    }
    // After the leading slashes, segments must be non-empty and must not be dot segments: "/a/b"
    // passes, while "/a//b" and "/a/b/" do not.
    const bool safe = all_segments(path, '/', [](std::string_view segment) {
        return !segment.empty() && segment != "." && segment != "..";
    });
    if (!safe) return fail(ErrorKind::releaseTrust, kArtifactUrlPathUnsafe);
    return {};
}

bool is_canonical_host_name(std::string_view text) noexcept {
    // Upper-case letters and a final dot are refused rather than folded or dropped.
    if (text.empty() || text.size() > 253 || text.ends_with('.')) return false;
    return all_segments(text, '.', [](std::string_view label) {
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
        return std::ranges::all_of(label, [](char c) { return is_lower_or_digit(c) || c == '-'; });
    });
}

bool is_safe_file_name(std::string_view text) noexcept {
    if (text.empty() || text == "." || text == "..") return false;
    if (text.find_first_of("/\\:") != std::string_view::npos) return false;
    return !has_byte_below_space(text) && text.find('\x7f') == std::string_view::npos && !has_c1_control(text);
}

bool is_receipt_namespace(std::string_view text) noexcept {
    return text.size() == 8 && ascii_lower(text) == ".release";
}

bool is_lowercase_sha256_hex(std::string_view text) noexcept {
    return text.size() == 64 &&
           std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

Result<void> check_artifact_digest(std::string_view digest, std::uint64_t size) {
    if (!is_lowercase_sha256_hex(digest) || size == 0) return fail(ErrorKind::releaseTrust, kArtifactDigestInvalid);
    return {};
}

std::optional<std::vector<std::uint32_t>> parse_dotted_version(std::string_view text) {
    std::vector<std::uint32_t> parts;
    // Each part may drop one leading "+" and must then be all decimal digits. For example,
    // "1.+2.03" gives [1, 2, 3]; "1" has too few parts, and "1..2" has an empty one.
    const bool read = all_segments(text, '.', [&](std::string_view part) {
        if (part.starts_with('+')) part.remove_prefix(1);
        if (part.empty()) return false;
        std::uint64_t value = 0;
        for (char c : part) {
            if (c < '0' || c > '9') return false;
            value = value * 10 + static_cast<std::uint64_t>(c - '0');
            // Checked after every digit, so value never exceeds 0xFFFFFFFF before the next
            // multiply and the 64-bit arithmetic cannot wrap; "4294967296" is refused.
            if (value > 0xFFFFFFFFu) return false;
        }
        parts.push_back(static_cast<std::uint32_t>(value));
        return true;
    });
    if (!read || parts.size() < 2 || parts.size() > 4) return std::nullopt;
    return parts;
}

std::strong_ordering compare_dotted_versions(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
    // For example, [1, 2] is below [1, 2, 0], and [1, 10] is above [1, 9].
    return std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace torvane::release
