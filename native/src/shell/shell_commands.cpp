/*
 * Answers the shell's own commands, whose keys read "plugin:<plugin>|<command>". run_shell_command
 * splits the key and hands the command to one of three handlers: event subscriptions, window
 * actions and queries, or facts about the application. Each handler gives a JSON reply or a
 * refusal text that names the whole key. An unknown plugin or command gets the "not available"
 * text. Window work goes through the ShellWindow interface, while some answers come from the
 * configuration or are fixed values.
 */
#include "shell/shell_commands.hpp"

#include <webkit2/webkit2.h>

#include <limits>

namespace torvane::shell {

namespace {

using Answer = std::expected<json::Value, std::string>;

constexpr std::string_view kNoPress = "There is no pointer press to drag the window with.";

// The refusal for any key that no handler takes; it repeats the key with its "plugin:" prefix.
std::string not_offered_text(std::string_view key) {
    return "Command " + std::string(key) + " is not available in this shell.";
}

std::string bad_argument_text(std::string_view key, std::string_view argument) {
    return "Command " + std::string(key) + " needs the argument " + std::string(argument) + ".";
}

json::Value size_record(int width, int height) { return json::Value{{"width", width}, {"height", height}}; }

// The "event" argument is read before the command is matched, so an unknown event command without
// it gets the bad-argument text, not the not-available one.
Answer event_command(ShellWindow& window, std::string_view key, std::string_view command, const json::Value& args) {
    auto event = json::read_text(args, "event");
    if (!event) return std::unexpected(bad_argument_text(key, "event"));
    if (command == "listen") {
        // listen takes a 64-bit handler, but only 0 up to the 32-bit maximum is accepted here;
        // anything else, or a missing value, is a bad argument.
        auto handler = json::read_signed_in(args, "handler", 0, std::numeric_limits<std::int32_t>::max());
        if (!handler) return std::unexpected(bad_argument_text(key, "handler"));
        return json::Value(window.listen(*event, *handler));
    }
    if (command == "unlisten") {
        // Any non-negative id is accepted, and the reply is null whether or not a subscription had
        // it.
        auto id = json::read_signed_in(args, "eventId", 0, std::numeric_limits<std::int64_t>::max());
        if (!id) return std::unexpected(bad_argument_text(key, "eventId"));
        window.unlisten(*id);
        return json::Value(nullptr);
    }
    return std::unexpected(not_offered_text(key));
}

Answer window_command(ShellWindow& window, const AppContext& app, std::string_view key, std::string_view command) {
    const WindowConfig& config = app.config->window;
    if (command == "minimize") {
        window.minimize();
        return json::Value(nullptr);
    }
    if (command == "close") {
        window.close();
        return json::Value(nullptr);
    }
    if (command == "toggle_maximize" || command == "internal_toggle_maximize") {
        window.toggle_maximize();
        return json::Value(nullptr);
    }
    if (command == "start_dragging") {
        // With no held pointer press, the caller gets the kNoPress refusal instead of a null
        // reply.
        if (!window.start_dragging()) return std::unexpected(std::string(kNoPress));
        return json::Value(nullptr);
    }

    // The live facts are read only once no action has matched, in one snapshot per query.
    const WindowFacts facts = window.facts();
    if (command == "inner_size") return size_record(facts.inner_width, facts.inner_height);
    if (command == "outer_size") return size_record(facts.outer_width, facts.outer_height);
    // Both position queries answer the same x and y.
    if (command == "inner_position" || command == "outer_position") return json::Value{{"x", facts.x}, {"y", facts.y}};
    if (command == "scale_factor") return json::Value(facts.scale);
    if (command == "title") return json::Value(facts.title);
    if (command == "is_maximized") return json::Value(facts.maximized);
    if (command == "is_minimized") return json::Value(facts.minimized);
    if (command == "is_decorated") return json::Value(facts.decorated);
    if (command == "is_resizable") return json::Value(facts.resizable);
    if (command == "is_visible") return json::Value(facts.visible);
    if (command == "is_focused") return json::Value(facts.focused);
    // These three come from the configuration, not from the live window.
    if (command == "is_maximizable") return json::Value(config.maximizable);
    if (command == "is_minimizable") return json::Value(config.minimizable);
    if (command == "is_closable") return json::Value(config.closable);
    // Fixed answers: this shell never reports fullscreen or always-on-top, and it always reports
    // enabled.
    if (command == "is_fullscreen" || command == "is_always_on_top") return json::Value(false);
    if (command == "is_enabled") return json::Value(true);
    return std::unexpected(not_offered_text(key));
}

Answer app_command(const AppContext& app, std::string_view key, std::string_view command) {
    if (command == "name") return json::Value(std::string(app.package.name));
    if (command == "version") return json::Value(std::string(app.config->identity.version));
    if (command == "identifier") return json::Value(std::string(app.config->identity.identifier));
    if (command == "supports_multiple_windows") return json::Value(false);
    // The WebKit library's own version at run time, joined as "major.minor.micro".
    if (command == "shell_version") {
        return json::Value(std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) +
                           "." + std::to_string(webkit_get_micro_version()));
    }
    return std::unexpected(not_offered_text(key));
}

}  // namespace

std::expected<json::Value, std::string> run_shell_command(ShellWindow& window, const AppContext& app,
                                                          std::string_view key, const json::Value& args) {
    // "plugin:<plugin>|<command>"
    const std::size_t bar = key.find('|');
    // Assumes the 7-character "plugin:" prefix. For "plugin:window|title" the bar is at 13, so
    // plugin is the 6 characters "window" and command is "title".
    const std::string_view plugin = key.substr(7, bar - 7);
    const std::string_view command = key.substr(bar + 1);
    if (plugin == "event") return event_command(window, key, command, args);
    if (plugin == "window") return window_command(window, app, key, command);
    if (plugin == "app") return app_command(app, key, command);
    return std::unexpected(not_offered_text(key));
}

}  // namespace torvane::shell
