#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/embedded_assets.hpp"

namespace torvane::shell {

// A hash source for the page's policy, for its script-src or its style-src directive.
struct PolicyHash {
    bool style;
    std::string source;
};

// Hands the shell the embedded front-end files. Nothing is cached: every `get` decompresses the
// stored bytes afresh into a new buffer.
class AssetProvider {
public:
    explicit AssetProvider(EmbeddedFrontEnd front_end) noexcept : front_end_(front_end) {}

    // The file's plain bytes, or nothing when the whole key is not in the table or its stored bytes
    // do not decompress.
    std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;

    // Every entry (key and stored bytes), in table order.
    std::span<const EmbeddedFile> list() const noexcept { return front_end_.files; }

    // The script hash list followed by the page's own list; no page has a list of its own, so this
    // is the bundle's hash for every key.
    std::vector<PolicyHash> hashes(std::string_view page_key) const;

private:
    EmbeddedFrontEnd front_end_;
};

// Decodes a Brotli stream in 4 KiB steps; nothing for a stream that is broken or cut short.
std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> stored);

}  // namespace torvane::shell
