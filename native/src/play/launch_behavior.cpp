/*
 * Maps the stored launch behaviour to window operations: hide or minimise once the game starts,
 * and show when the session ends.
 */
#include "play/launch_behavior.hpp"

namespace torvane {

void apply_launch_behavior(AppHandle& app, std::string_view launch_behavior) noexcept {
    if (launch_behavior == "close") app.window(WindowOperation::hide);
    else if (launch_behavior == "minimize") app.window(WindowOperation::minimize);
}

// The test is exact, so any other value, an unknown one included, shows the window.
void restore_window(AppHandle& app, std::string_view launch_behavior) noexcept {
    if (launch_behavior != kKeepOpen) app.window(WindowOperation::show);
}

}  // namespace torvane
