#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/asset_provider.hpp"

namespace torvane::shell {

// The shell's own scheme and the host its page addresses carry: "torvane://localhost/...".
inline constexpr std::string_view kScheme = "torvane";
inline constexpr std::string_view kOrigin = "torvane://localhost";
inline constexpr std::string_view kStartPageAddress = "torvane://localhost/index.html";

// What the shell answers for one request under its scheme.
struct ServedFile {
    std::string key;  // the candidate that matched, with its leading "/"
    std::vector<std::uint8_t> body;
    std::string media_type;
    std::optional<std::string> content_security_policy;  // only for pages
};

// The path that a page address names: the address up to its first "?" or "#", without the scheme
// and host, with one trailing "/" removed, percent escapes decoded and one leading "/" removed. An
// address of another origin gives the empty path.
std::string request_path(std::string_view address);

// The keys tried for a path, in order: the path, the path with ".html", the path with
// "/index.html", and the start page. An empty path stands for "index.html".
std::vector<std::string> lookup_candidates(std::string_view path);

// The media type for the extension of a key.
std::string_view media_type_for(std::string_view key) noexcept;

// A policy as its directives in their order, each with its sources.
using PolicyDirectives = std::vector<std::pair<std::string, std::vector<std::string>>>;
PolicyDirectives parse_policy(std::string_view policy);
std::string write_policy(const PolicyDirectives& directives);

// Serves the first candidate that yields bytes. A page (".html") gets the policy extended by its
// script and style sources: the nonces of the placeholders it carried, then the provider's hashes.
// Nothing only when not even the start page can be read.
std::optional<ServedFile> serve_request(const AssetProvider& provider, std::string_view address,
                                        std::string_view policy);

// The page's nonce placeholders; each is replaced by a fresh random number when the page is served.
inline constexpr std::string_view kScriptNoncePlaceholder = "__TORVANE_SCRIPT_NONCE__";
inline constexpr std::string_view kStyleNoncePlaceholder = "__TORVANE_STYLE_NONCE__";

}  // namespace torvane::shell
