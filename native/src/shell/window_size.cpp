/*
 * Works out the window's opening size, one side at a time.
 */
#include "shell/window_size.hpp"

#include <algorithm>

namespace torvane::shell {

WindowSize opening_size(const WindowConfig& window, WindowSize work_area) noexcept {
    // The minimum wins: wanted 900, available 600, minimum 700 gives 700.
    const auto side = [](int wanted, int available, int minimum) { return std::max(std::min(wanted, available), minimum); };
    return {side(window.width, work_area.width, window.min_width), side(window.height, work_area.height, window.min_height)};
}

}  // namespace torvane::shell
