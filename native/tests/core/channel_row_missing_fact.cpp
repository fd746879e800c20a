// Compiled by the core tests, which expect the compiler to refuse it: a channel row that leaves a
// fact out must not build with some other channel's value in its place.
#include "core/channel.hpp"

namespace torvane {

constexpr ChannelFacts kRowWithoutReleasePath = {ReleaseChannel::stable, "stable", "torvane-launcher-stable",
                                                 "Torvane Stable", "Torvane Stable", "com.torvanestudio.launcher.stable",
                                                 "Launcher", "Game"};

}  // namespace torvane
