/*
 * Checks and rewrites the relative paths a release document names, and keys a file list's paths so
 * that no key repeats and no key is both a file and a folder of another key. Normalising trims the
 * text, turns "\" into "/", then demands the strict form that is_normalized_manifest_path accepts.
 * is_safe_relative_path checks text as given and splits on either separator.
 */
#include "patch/manifest_paths.hpp"

#include <algorithm>

#include "core/text.hpp"

namespace torvane {

namespace {

constexpr std::string_view kUnsafePath = "Patch manifest contains an unsafe path.";

// An empty segment comes from a leading, trailing or doubled separator, as in "a//b" or "a/".
bool bad_segment(std::string_view segment) { return segment.empty() || segment == "." || segment == ".."; }


}  // namespace

bool is_normalized_manifest_path(std::string_view text) noexcept {
    if (text.empty() || trim_unicode_whitespace(text).size() != text.size()) return false;
    if (text.front() == '/' || text.find_first_of(":\\") != std::string_view::npos) return false;
    for (std::size_t start = 0;;) {
        const std::size_t end = text.find('/', start);
        if (bad_segment(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start)))
            return false;
        if (end == std::string_view::npos) return true;
        start = end + 1;
    }
}

Result<std::string> normalize_manifest_path(std::string_view path) {
    std::string text(trim_unicode_whitespace(path));
    // Example: " Data\x.pak " becomes "Data/x.pak", which then passes the check.
    std::ranges::replace(text, '\\', '/');
    if (!is_normalized_manifest_path(text)) return fail(ErrorKind::invalidManifest, kUnsafePath);
    return text;
}

bool is_safe_relative_path(std::string_view path) noexcept {
    if (trim_unicode_whitespace(path).empty()) return false;
    if (path.front() == '/' || path.front() == '\\') return false;
    if (path.find(':') != std::string_view::npos) return false;
    for (std::size_t start = 0;;) {
        const std::size_t end = path.find_first_of("/\\", start);
        if (bad_segment(path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start)))
            return false;
        if (end == std::string_view::npos) return true;
        start = end + 1;
    }
}

ManifestPathKeys::ManifestPathKeys(std::size_t count) {
    files_.reserve(count);
    folders_.reserve(count);
}

bool ManifestPathKeys::insert(std::string key) {
    if (files_.contains(key) || folders_.contains(key)) return false;
    // The key is held in the deque before any view of it is taken, so the views stored below point
    // at text that does not move. When the key is refused, pop_back drops it before any view of it
    // was stored.
    const std::string_view held = owned_.emplace_back(std::move(key));
    for (std::size_t slash = held.find('/'); slash != std::string_view::npos; slash = held.find('/', slash + 1))
        if (files_.contains(held.substr(0, slash))) {
            owned_.pop_back();
            return false;
        }
    files_.insert(held);
    for (std::size_t slash = held.find('/'); slash != std::string_view::npos; slash = held.find('/', slash + 1))
        folders_.insert(held.substr(0, slash));
    return true;
}

}  // namespace torvane
