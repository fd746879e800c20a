#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/strict_json.hpp"
#include "shell/app_context.hpp"

namespace torvane::shell {

// What the window queries report, in physical pixels.
struct WindowFacts {
    int inner_width = 0;
    int inner_height = 0;
    int outer_width = 0;
    int outer_height = 0;
    int x = 0;
    int y = 0;
    int scale = 1;
    bool maximized = false;
    bool minimized = false;
    bool decorated = false;
    bool resizable = false;
    bool visible = false;
    bool focused = false;
    std::string title;
};

// The window and event facilities the shell's own commands act on; called on the main thread.
class ShellWindow {
public:
    virtual ~ShellWindow() = default;
    virtual void minimize() = 0;
    virtual void close() = 0;
    virtual void toggle_maximize() = 0;
    // Starts moving the window with the pointer press that is still held; false without one.
    virtual bool start_dragging() = 0;
    virtual WindowFacts facts() = 0;
    // Subscribes the page's handler to a named event; the id ends the subscription.
    virtual std::int64_t listen(std::string event, std::int64_t handler) = 0;
    virtual void unlisten(std::int64_t id) = 0;
};

// Runs one granted shell command: the reply, or the shell's refusal text (inputs that cannot be
// read, or a granted command this shell does not offer).
std::expected<json::Value, std::string> run_shell_command(ShellWindow& window, const AppContext& app,
                                                          std::string_view key, const json::Value& args);

}  // namespace torvane::shell
