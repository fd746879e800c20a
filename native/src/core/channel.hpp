#pragma once

#include <cstdint>
#include <string_view>

namespace torvane {

// The release channel the launcher is built for. It selects the folder names, the release
// documents' addresses, whether they are signed, and the "channel" value the launcher reports.
enum class ReleaseChannel : std::uint8_t { development, preview, stable };

constexpr std::string_view channel_name(ReleaseChannel channel) noexcept {
    switch (channel) {
        case ReleaseChannel::development: return "development";
        case ReleaseChannel::preview: return "preview";
        case ReleaseChannel::stable: return "stable";
    }
    return "preview";
}

}  // namespace torvane
