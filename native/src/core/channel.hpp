#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace torvane {

// The release channel the launcher is built for. Everything that differs between channels is a
// fact of the channel's row in kChannelFacts below; code elsewhere asks the row, never the channel's
// name, so a new channel states each fact once and cannot inherit another channel's by accident.
enum class ReleaseChannel : std::uint8_t { development, preview, stable };

// One text fact of a channel's row. It has no default, so a row that leaves a fact out does not compile.
struct ChannelFact {
    consteval ChannelFact(const char* value) : text(value) {}
    std::string_view text;
    constexpr operator std::string_view() const noexcept { return text; }
};

// One fact of another type, equally without a default.
template <class T>
struct ChannelValue {
    consteval ChannelValue(T fact) : value(fact) {}
    T value;
    constexpr operator T() const noexcept { return value; }
};

// Whether the channel's release documents are signed and, if so, by which release signing authority:
// the one whose key table and key material (release/builtin_trust.hpp) the channel's trust policy is
// built from. Signed documents are trusted only after every check against that policy, go into each
// installed version as its receipt, and are checked again with the installed files at every Play;
// unsigned ones are only validated.
enum class DocumentSigning : std::uint8_t { unsigned_documents, signed_by_preview_keys, signed_by_stable_keys };

// What the play record says once the game has exited: its exit code (state "exited"), or that a
// local playtest run ended and another can start (state "idle").
enum class GameExitReport : std::uint8_t { exit_code, playtest_ready };

// A channel's facts. What makes it an application of its own, so that launchers of two channels
// install, start and run side by side: its own program name (the binary, the desktop entry, the icon
// and the web view's own folders $XDG_DATA_HOME/<program name> and $XDG_CACHE_HOME/<program name>),
// desktop name, window title and identifier on the session bus. Its data and install folders under
// "Torvane" and the path its release documents live under on the release host ("" for the host's
// root): the development channel shares all three with preview, so a development build plays
// preview's releases from preview's folders; stable has its own. Then how it treats a release.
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
    ChannelValue<DocumentSigning> signing;
    // How long a started game has to connect to its launch socket.
    ChannelValue<std::uint32_t> launch_wait_seconds;
    // The game arguments, separated by single spaces, that the release's "arguments" must give after
    // "-fishnetClient " and that the game is then started with; "" when the channel asks for no profile.
    ChannelFact approved_world_profile;
    ChannelValue<GameExitReport> game_exit;
};

// Every channel's facts, one row each in the order of ReleaseChannel. The build's CMake rules read
// the rows too (the channel names it accepts, the binary's and the desktop entry's names: the row's
// first three texts), so each row stays on one line in this form.
// clang-format off
inline constexpr ChannelFacts kChannelFacts[] = {
    {ReleaseChannel::development, "development", "torvane-launcher-development", "Torvane Development", "Torvane Development", "com.torvanestudio.launcher.development", "Launcher-Preview", "Game-Preview", "/preview", DocumentSigning::unsigned_documents, 35u, "", GameExitReport::playtest_ready},
    {ReleaseChannel::preview, "preview", "torvane-launcher", "Torvane Preview", "Torvane", "com.torvanestudio.launcher.app", "Launcher-Preview", "Game-Preview", "/preview", DocumentSigning::signed_by_preview_keys, 15u, "-blockHeightfieldNetworked=playtest_arena_16_forest -blockHeightfieldReviewLevel=10", GameExitReport::exit_code},
    {ReleaseChannel::stable, "stable", "torvane-launcher-stable", "Torvane Stable", "Torvane Stable", "com.torvanestudio.launcher.stable", "Launcher", "Game", "", DocumentSigning::signed_by_stable_keys, 15u, "", GameExitReport::exit_code},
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

constexpr bool channel_is_signed(ReleaseChannel channel) noexcept {
    return channel_facts(channel).signing != DocumentSigning::unsigned_documents;
}

}  // namespace torvane
