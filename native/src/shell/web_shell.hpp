#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "core/app_handle.hpp"
#include "shell/app_context.hpp"

namespace torvane {
struct LauncherContext;
}

namespace torvane::shell {

// How a start of the shell went: its own window is open, or a launcher already running in the
// session was asked to raise its window and this one opens none.
enum class ShellStart { windowOpen, raisedRunningLauncher };

// The web-view application shell: the one window, its page under the shell's own scheme, the
// command bridge between the page and the dispatcher, the state events and the window controls.
//
// Made before anything else (it is the application handle the launcher's context is given); events
// and window requests may come from any thread at any time and are carried to the main thread. An
// event reaches the page only once the page has subscribed to it.
class WebShell final : public AppHandle {
public:
    WebShell();
    ~WebShell() override;
    WebShell(const WebShell&) = delete;
    WebShell& operator=(const WebShell&) = delete;

    bool emit_event(std::string_view event, const json::Value& payload) noexcept override;
    void window(WindowOperation operation) noexcept override;

    // Builds the application on the main thread: opens the display, registers the scheme and the
    // bridge, creates the window from the configuration and starts the page in it. When a launcher
    // of the same application already runs in the session, it is asked to raise its window instead
    // and nothing is built. On failure it gives the shell's description of the error and no window
    // is shown.
    std::expected<ShellStart, std::string> build(const AppContext& app, LauncherContext& launcher);

    // Runs the window event loop on the main thread until the window is closed.
    void run();

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace torvane::shell
