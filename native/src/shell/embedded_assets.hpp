#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace torvane::shell {

// One front-end file compiled into the launcher, keyed by its path with a leading "/" and stored
// Brotli-compressed.
struct EmbeddedFile {
    std::string_view key;
    std::span<const std::uint8_t> stored;
};

// The constant front-end data the build embeds: the file table and the script hash source
// ("'sha256-" + Base64 of the bundle's SHA-256 + "'"), computed when the launcher is built.
struct EmbeddedFrontEnd {
    std::span<const EmbeddedFile> files;
    std::string_view script_hash;
};

// Written by the build's generator from the front-end build output.
EmbeddedFrontEnd embedded_front_end() noexcept;

// The shell's page bridge script, injected into the top frame before any page script runs.
std::string_view page_bridge_script() noexcept;

// The default window icon: 16 x 16 pixels, red, green, blue, alpha, rows from the top.
std::span<const std::uint8_t> default_window_icon() noexcept;

}  // namespace torvane::shell
