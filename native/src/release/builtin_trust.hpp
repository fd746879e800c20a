#pragma once

#include <cstdint>
#include <span>
#include <string_view>

// The fixed part of the built-in trust data, and the key material configured into the build. The
// public keys and baseline digests come from the trust file named when the launcher is built; the
// generator that writes them checks every text against this table, so a bad file stops the build.
namespace torvane::release::builtin {

struct KeyEntry {
    std::string_view keyId;
    std::string_view activatedAtUtc;
    std::uint64_t releaseFloor;
    std::uint64_t clientFloor;
    std::string_view status;  // "current", "next", "retired" or "revoked"
};

// One key table for each release signing authority; a channel's row in core/channel.hpp names the
// table its documents are signed by (DocumentSigning).
inline constexpr KeyEntry kPreviewKeys[] = {
    {"vfbzvdg-duwdzcdf-0023-47103603", "2026-09-11T00:00:00Z", 1, 1, "current"},
};

inline constexpr KeyEntry kStableKeys[] = {
    {"ldqfljj-sloskma-3292-74", "2026-07-13T00:00:00Z", 1, 1, "current"},
    {"vlqywcw-kcxgxvv-4108-96", "2027-01-01T00:00:00Z", 2, 2, "next"},
};

// The configured material of one channel: a Base64 public key for each entry of its key table, in
// the table's order, and the baseline digest.
struct ChannelMaterial {
    std::span<const std::string_view> publicKeys;
    std::string_view ledgerDigest;
};

// Defined in the source generated from the trust file.
ChannelMaterial preview_material();
ChannelMaterial stable_material();

}  // namespace torvane::release::builtin
