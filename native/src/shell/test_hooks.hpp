#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command_table.hpp"
#include "core/strict_json.hpp"

namespace torvane::shell {

// Hooks for the window tests: running a script in the page once it has loaded, writing its result
// and the answered calls to a report, a snapshot of the page, and resizing the window. They exist
// only in test builds; in a delivered build every hook does nothing.
class TestHooks {
public:
#if TORVANE_TEST_BUILD
    void adjust_settings(WebKitSettings* settings);
    void window_built(GtkWindow* window) { window_ = window; }
    // How "test:emit" sends an event: through the application handle, as the launcher's tasks do.
    void set_emitter(std::function<void(std::string, json::Value)> emit) { emit_ = std::move(emit); }
    void page_loaded(WebKitWebView* view);
    std::function<void(std::string_view)> call_recorder();
    void called(std::string_view command);
    // Every address the window refused to show or to open a window for, in order, answered by
    // "test:refused_navigations": a refusal leaves nothing else to wait for.
    void navigation_refused(std::string_view address) { refused_navigations_.emplace_back(address); }
    // A second start asked the running launcher to raise `window`: writes the startup token that
    // came with the request to the standard error, as the line "torvane-test: activated with
    // startup id TOKEN" (empty without one; "unknown" where the display does not tell).
    void activated(GtkWindow* window);
    std::optional<json::Value> run_test_command(std::string_view command, const CommandArgs& args);

private:
    struct Call {
        std::string command;
        std::string answer;
    };
    void write_report(const json::Value& result, const std::string& error);
    void write_snapshot(WebKitWebView* view);

    GtkWindow* window_ = nullptr;
    std::function<void(std::string, json::Value)> emit_;
    bool script_started_ = false;
    std::vector<std::shared_ptr<Call>> calls_;
    std::vector<std::string> refused_navigations_;
#else
    void adjust_settings(WebKitSettings*) {}
    void window_built(GtkWindow*) {}
    void set_emitter(std::function<void(std::string, json::Value)>) {}
    void page_loaded(WebKitWebView*) {}
    std::function<void(std::string_view)> call_recorder() { return {}; }
    void called(std::string_view) {}
    void navigation_refused(std::string_view) {}
    void activated(GtkWindow*) {}
    std::optional<json::Value> run_test_command(std::string_view, const CommandArgs&) { return std::nullopt; }
#endif
};

}  // namespace torvane::shell
