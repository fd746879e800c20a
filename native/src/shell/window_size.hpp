#pragma once

#include "shell/app_config.hpp"

namespace torvane::shell {

struct WindowSize {
    int width;
    int height;
    friend bool operator==(const WindowSize&, const WindowSize&) = default;
};

// The size the window opens at on a monitor whose work area is `work_area` (logical pixels): the
// configured size where it fits, else the largest size that fits, each side on its own, never
// below the window's minimum. A fixed size larger than the screen would put the page's own window
// controls, and with them the only way to move or close a frameless window, out of reach.
[[nodiscard]] WindowSize opening_size(const WindowConfig& window, WindowSize work_area) noexcept;

}  // namespace torvane::shell
