/*
 * Builds one download address: it checks every segment of the source, joins the source to the base
 * with a single "/", and lets the https URL parser normalise the result and serialise it.
 */
#include "download/download_address.hpp"

#include "core/url.hpp"
#include "core/text.hpp"

namespace torvane {

namespace {

// Decoding first means an escaped "%2e%2E" is seen as "..", and "%2F" as a separator inside the
// segment.
bool is_safe_source_segment(std::string_view segment) {
    const std::string decoded = percent_decode(segment);
    if (decoded.empty() || decoded == "." || decoded == "..") return false;
    return decoded.find_first_of("/\\") == std::string::npos;
}

}  // namespace

std::optional<std::string> download_source_url(std::string_view base_address, std::string_view source) {
    std::size_t start = 0;
    for (;;) {
        // Splits on both separators, because the parser also takes "\" as "/". For example,
        // "a/b\c" is checked as a, b and c, while "a//b" fails on its empty middle segment.
        const std::size_t end = source.find_first_of("/\\", start);
        if (!is_safe_source_segment(source.substr(start, end == std::string_view::npos ? end : end - start)))
            return std::nullopt;
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    while (base_address.ends_with('/')) base_address.remove_suffix(1);
    std::string joined(base_address);
    joined += '/';
    joined += source;
    const auto url = url::parse_https_url(joined);
    if (!url) return std::nullopt;
    return url->href();
}

}  // namespace torvane
