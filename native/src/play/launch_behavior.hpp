#pragma once

#include <string_view>

#include "core/app_handle.hpp"

namespace torvane {

inline constexpr std::string_view kKeepOpen = "keepOpen";

// Once the game runs: "close" hides the window, "minimize" minimises it, anything else leaves it.
void apply_launch_behavior(AppHandle& app, std::string_view launch_behavior) noexcept;

// When a session ends: the window is shown, un-minimised and focused unless the behaviour is exactly
// "keepOpen".
void restore_window(AppHandle& app, std::string_view launch_behavior) noexcept;

}  // namespace torvane
