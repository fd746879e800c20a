/*
 * Maps an address on the shell's origin to an embedded file and, for HTML pages when a policy is
 * given, fills nonce placeholders and rewrites the Content-Security-Policy. `serve_request`
 * decodes the path with `request_path` and tries the `lookup_candidates` in order against the
 * provider. It picks the media type by extension. For a page, it gives each placeholder a fresh
 * random nonce and then adds those nonces and the provider's hashes to the script-src and
 * style-src of the parsed policy.
 */
#include "shell/scheme_serving.hpp"

#include <algorithm>
#include <array>

#include "platform/random.hpp"
#include "core/text.hpp"

namespace torvane::shell {

namespace {


bool ends_with(std::string_view text, std::string_view suffix) noexcept {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Eight random bytes are read big-endian into a 64-bit number and written in decimal, so a nonce
// has one to twenty digits.
std::string random_nonce() {
    std::array<std::uint8_t, 8> bytes{};
    platform::fill_random(bytes);
    std::uint64_t value = 0;
    for (std::uint8_t byte : bytes) value = (value << 8) | byte;
    return std::to_string(value);
}

// Replaces every occurrence of the placeholder by its own fresh nonce and returns the nonces used.
std::vector<std::string> replace_placeholders(std::string& page, std::string_view placeholder) {
    std::vector<std::string> nonces;
    // The search resumes just past the inserted nonce, so the loop always moves forward, and every
    // placeholder gets a different nonce.
    for (std::size_t at = page.find(placeholder); at != std::string::npos; at = page.find(placeholder, at)) {
        nonces.push_back(random_nonce());
        page.replace(at, placeholder.size(), nonces.back());
        at += nonces.back().size();
    }
    return nonces;
}

// Returns the sources of the first directive with exactly this name, appending an empty one at the
// end when none exists. The reference must be used before another directive is added, since
// `emplace_back` can move the vector.
std::vector<std::string>& directive(PolicyDirectives& directives, std::string_view name) {
    auto found = std::find_if(directives.begin(), directives.end(), [&](const auto& d) { return d.first == name; });
    if (found != directives.end()) return found->second;
    directives.emplace_back(std::string(name), std::vector<std::string>{});
    return directives.back().second;
}

void extend_directive(PolicyDirectives& directives, std::string_view name, const std::vector<std::string>& nonces,
                      const std::vector<std::string>& hashes) {
    // A policy gets no new script-src or style-src directive when there is nothing to add to it.
    if (nonces.empty() && hashes.empty()) return;
    auto& sources = directive(directives, name);
    for (const auto& nonce : nonces) sources.push_back("'nonce-" + nonce + "'");
    sources.insert(sources.end(), hashes.begin(), hashes.end());
}

}  // namespace

std::string request_path(std::string_view address) {
    // Query and fragment are cut first. An address outside `kOrigin` gives the empty path, which
    // the candidates turn into "/index.html"; for example, origin + "/docs/?x=1" becomes "docs".
    address = address.substr(0, address.find_first_of("?#"));
    if (!address.starts_with(kOrigin)) return {};
    std::string_view path = address.substr(kOrigin.size());
    // Only one trailing slash is dropped before decoding, and one leading slash after it.
    if (path.ends_with('/')) path.remove_suffix(1);
    std::string decoded = percent_decode(path);
    if (decoded.starts_with('/')) decoded.erase(0, 1);
    return decoded;
}

std::vector<std::string> lookup_candidates(std::string_view path) {
    const std::string base = path.empty() ? std::string("index.html") : std::string(path);
    // For example, "docs" tries "/docs", "/docs.html", "/docs/index.html" and finally
    // "/index.html", so a path with no file of its own falls back to the start page.
    return {"/" + base, "/" + base + ".html", "/" + base + "/index.html", "/index.html"};
}

std::string_view media_type_for(std::string_view key) noexcept {
    struct Type {
        std::string_view extension;
        std::string_view media_type;
    };
    static constexpr Type kTypes[] = {
        {".html", "text/html"},       {".js", "text/javascript"},   {".mjs", "text/javascript"},
        {".css", "text/css"},         {".json", "application/json"}, {".svg", "image/svg+xml"},
        {".png", "image/png"},        {".ico", "image/x-icon"},      {".webp", "image/webp"},
        {".woff2", "font/woff2"},     {".woff", "font/woff"},        {".txt", "text/plain"},
    };
    // Matching is case-sensitive and the first suffix in table order wins, so ".HTML" is served as
    // application/octet-stream.
    for (const Type& type : kTypes) {
        if (ends_with(key, type.extension)) return type.media_type;
    }
    return "application/octet-stream";
}

PolicyDirectives parse_policy(std::string_view policy) {
    PolicyDirectives directives;
    while (!policy.empty()) {
        // The policy is split at each ';'. Parts with no words, such as the gap in ";;", are
        // skipped. A repeated directive name merges its sources into the first occurrence; for
        // example, "script-src a; script-src b" gives one script-src with "a b".
        const std::size_t end = std::min(policy.find(';'), policy.size());
        std::string_view part = policy.substr(0, end);
        policy.remove_prefix(end == policy.size() ? end : end + 1);

        std::vector<std::string> words;
        while (!part.empty()) {
            const std::size_t start = part.find_first_not_of(" \t");
            if (start == std::string_view::npos) break;
            part.remove_prefix(start);
            const std::size_t stop = std::min(part.find_first_of(" \t"), part.size());
            words.emplace_back(part.substr(0, stop));
            part.remove_prefix(stop);
        }
        if (words.empty()) continue;
        auto& sources = directive(directives, words.front());
        sources.insert(sources.end(), words.begin() + 1, words.end());
    }
    return directives;
}

std::string write_policy(const PolicyDirectives& directives) {
    std::string text;
    for (const auto& [name, sources] : directives) {
        // Directives are joined by "; " with a single space before each source; a directive
        // without sources is written as its name alone.
        if (!text.empty()) text += "; ";
        text += name;
        for (const auto& source : sources) text += " " + source;
    }
    return text;
}

std::optional<ServedFile> serve_request(const AssetProvider& provider, std::string_view address,
                                        std::string_view policy) {
    // The first candidate whose key exists and decodes wins; a missing key or failed decode moves
    // on to the next candidate.
    for (const std::string& candidate : lookup_candidates(request_path(address))) {
        auto bytes = provider.get(candidate);
        if (!bytes) continue;

        ServedFile served{candidate, std::move(*bytes), std::string(media_type_for(candidate)), std::nullopt};
        // Non-HTML files, and any file when the policy is empty, return with the body untouched
        // and no policy of their own.
        if (!ends_with(candidate, ".html") || policy.empty()) return served;

        std::vector<std::string> script_hashes;
        std::vector<std::string> style_hashes;
        for (auto& hash : provider.hashes(candidate))
            (hash.style ? style_hashes : script_hashes).push_back(std::move(hash.source));

        std::string page(served.body.begin(), served.body.end());
        const auto script_nonces = replace_placeholders(page, kScriptNoncePlaceholder);
        const auto style_nonces = replace_placeholders(page, kStyleNoncePlaceholder);
        served.body.assign(page.begin(), page.end());

        // The policy is parsed only after both placeholder passes, so it lists exactly the nonces
        // now present in the body.
        PolicyDirectives directives = parse_policy(policy);
        extend_directive(directives, "script-src", script_nonces, script_hashes);
        extend_directive(directives, "style-src", style_nonces, style_hashes);
        served.content_security_policy = write_policy(directives);
        return served;
    }
    return std::nullopt;
}

}  // namespace torvane::shell
