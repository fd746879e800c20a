#pragma once

#include <string_view>

#include "core/strict_json.hpp"

namespace torvane {

// What the launcher asks of the window it lives in.
enum class WindowOperation { hide, minimize, show };

constexpr std::string_view window_operation_name(WindowOperation operation) noexcept {
    switch (operation) {
        case WindowOperation::hide: return "hide";
        case WindowOperation::minimize: return "minimize";
        case WindowOperation::show: return "show";
    }
    return "show";
}

// The application handle: sends state events to the page and controls the window. The web-view
// shell implements it for the real window, the headless driver for its standard output. Both
// may be called from any thread; neither blocks on the page.
class AppHandle {
public:
    virtual ~AppHandle() = default;
    // Sends the whole record to every window as the named event ("download-state", ...).
    // Returns false when it could not be sent; callers ignore that.
    virtual bool emit_event(std::string_view event, const json::Value& payload) noexcept = 0;
    virtual void window(WindowOperation operation) noexcept = 0;
};

}  // namespace torvane
