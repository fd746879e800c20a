#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace torvane {

// The release channel the launcher is built for. It selects the folder names, the release
// documents' addresses, whether they are signed, and the "channel" value the launcher reports.
enum class ReleaseChannel : std::uint8_t { development, preview, stable };

// One fact of a channel's row. It has no default, so a row that leaves a fact out does not compile.
struct ChannelFact {
    consteval ChannelFact(const char* value) : text(value) {}
    std::string_view text;
    constexpr operator std::string_view() const noexcept { return text; }
};

// What makes a channel an application of its own, so that launchers of two channels install, start
// and run side by side: its own program name (the binary, the desktop entry, the icon and the web
// view's own folders $XDG_DATA_HOME/<program name> and $XDG_CACHE_HOME/<program name>), desktop name,
// window title and identifier on the session bus, its own data and install folders under "Torvane",
// and the path its release documents live under on the release host ("" for the host's root).
struct ChannelFacts {
    ReleaseChannel channel;
    ChannelFact name;
    ChannelFact program_name;
    ChannelFact product_name;
    ChannelFact window_title;
    ChannelFact identifier;
    ChannelFact data_folder;
    ChannelFact install_folder;
    ChannelFact release_path;
};

// Every channel's facts, one row each in the order of ReleaseChannel. The build's CMake rules read
// the rows too (the channel names it accepts, the binary's and the desktop entry's names), so each
// row stays on one line in this form.
// clang-format off
inline constexpr ChannelFacts kChannelFacts[] = {
    {ReleaseChannel::development, "development", "torvane-launcher-development", "Torvane Development", "Torvane Development", "com.torvanestudio.launcher.development", "Launcher-Preview", "Game-Preview", "/preview"},
    {ReleaseChannel::preview, "preview", "torvane-launcher", "Torvane Preview", "Torvane", "com.torvanestudio.launcher.app", "Launcher-Preview", "Game-Preview", "/preview"},
    {ReleaseChannel::stable, "stable", "torvane-launcher-stable", "Torvane Stable", "Torvane Stable", "com.torvanestudio.launcher.stable", "Launcher", "Game", ""},
};
// clang-format on

namespace channel_detail {
consteval bool rows_in_channel_order() {
    for (std::size_t i = 0; i < std::size(kChannelFacts); ++i)
        if (static_cast<std::size_t>(kChannelFacts[i].channel) != i) return false;
    return true;
}
}  // namespace channel_detail
static_assert(channel_detail::rows_in_channel_order(), "kChannelFacts holds one row per channel, in enum order");

// The facts of a channel: its row in kChannelFacts.
constexpr const ChannelFacts& channel_facts(ReleaseChannel channel) noexcept {
    return kChannelFacts[static_cast<std::size_t>(channel)];
}

constexpr std::string_view channel_name(ReleaseChannel channel) noexcept { return channel_facts(channel).name; }

}  // namespace torvane
