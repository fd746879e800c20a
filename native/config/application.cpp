// The application's configuration: identity, the one window, the page's security policy and the
// capability that decides which of the shell's own commands the page may call. It is constant data;
// the launcher reads nothing of it from a file.
#include <array>
#include <charconv>

#include "shell/app_config.hpp"

namespace torvane::shell {

namespace {

// Each of these arrays is one plugin's default set of command names. kCorePlugins below joins each
// one to its plugin name, and every channel's configuration receives them as core_plugins.
constexpr std::string_view kAppDefaults[] = {
    "bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
    "version", "shell_version",
};
constexpr std::string_view kEventDefaults[] = {"emit", "emit_to", "listen", "unlisten"};
constexpr std::string_view kImageDefaults[] = {"from_bytes", "from_path", "new", "rgba", "size"};
constexpr std::string_view kMenuDefaults[] = {
    "append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new",
    "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
    "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked",
    "set_enabled", "set_icon", "set_text", "text",
};
constexpr std::string_view kPathDefaults[] = {
    "basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory",
};
constexpr std::string_view kResourcesDefaults[] = {"close"};
constexpr std::string_view kTrayDefaults[] = {
    "get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
    "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible",
};
constexpr std::string_view kWebviewDefaults[] = {
    "get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size",
};
// The window plugin's default set: its queries and the drag strip's maximise toggle. Nothing in it
// changes the window otherwise.
constexpr std::string_view kWindowDefaults[] = {
    "activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
    "inner_position", "inner_size", "is_always_on_top", "is_closable", "is_decorated", "is_enabled",
    "is_focused", "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized",
    "is_resizable", "is_visible", "monitor_from_point", "outer_position", "outer_size", "primary_monitor",
    "scale_factor", "scene_identifier", "theme", "title", "internal_toggle_maximize",
};

// Pairs each plugin name with its array. The arrays live at namespace scope, so whatever the table
// keeps of them outlives every configuration built from it.
constexpr PluginPermissions kCorePlugins[] = {
    {"app", kAppDefaults},         {"event", kEventDefaults}, {"image", kImageDefaults},
    {"menu", kMenuDefaults},       {"path", kPathDefaults},   {"resources", kResourcesDefaults},
    {"tray", kTrayDefaults},       {"webview", kWebviewDefaults}, {"window", kWindowDefaults},
};

// The capability covers only the window labelled main, which is the label channel_config gives its
// one window.
constexpr std::string_view kMainWindowOnly[] = {"main"};
// Besides "default", the page is granted four window commands by name: minimise, close, start
// dragging and the maximise toggle.
constexpr std::string_view kMainWindowPermissions[] = {
    "default", "window:allow-minimize", "window:allow-close", "window:allow-start-dragging",
    "window:allow-toggle-maximize",
};
// The only capability, handed to every channel's configuration unchanged.
constexpr Capability kCapabilities[] = {
    {"main-window", kMainWindowOnly, true, kMainWindowPermissions},
};

// One version text for every channel. channel_config parses it into the package's numeric version,
// so it must keep the three-number form that parse_semantic_version accepts.
constexpr std::string_view kVersion = "1.0.1";

// Names come from the channel's facts; the window, security policy, capabilities and plugins are
// the same for every channel.
AppConfig channel_config(ReleaseChannel channel) {
    // The channel's own names (core/channel.hpp); the delivered preview build keeps the plain ones.
    const ChannelFacts& own = channel_facts(channel);
    AppConfig config{
        .identity = {own.product_name, kVersion, own.identifier},
        .package = {own.product_name, {}, "Torvane", "Torvane desktop launcher", own.program_name},
        .front_end_dist = "../dist",
        .development_url = "http://127.0.0.1:1420",
        .window =
            {
                .label = "main",
                .url = "index.html",
                .title = own.window_title,
                .width = 1440,
                .height = 900,
                .min_width = 900,
                .min_height = 620,
                .center = true,
                .decorations = false,
                .resizable = true,
                .maximizable = true,
                .minimizable = true,
                .closable = true,
                .zoom_hotkeys_enabled = false,
            },
        .content_security_policy =
            "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; media-src 'self'; "
            "connect-src 'none'; object-src 'none'; frame-src 'none'; base-uri 'none'; form-action 'none'",
        .capabilities = kCapabilities,
        .core_plugins = kCorePlugins,
    };
    // parse_semantic_version writes only on success, so "1.0.1" becomes {1, 0, 1}; a rejected text
    // would leave package.version at its initial value.
    parse_semantic_version(config.identity.version, config.package.version);
    return config;
}

}  // namespace

// Accepts exactly three decimal numbers joined by dots, with nothing before or after, for example
// "1.0.1" gives {1, 0, 1}. "1.01.0", "1.0" and "1.0.1-rc" are all refused and leave version
// untouched.
bool parse_semantic_version(std::string_view text, SemanticVersion& version) noexcept {
    std::uint32_t parts[3] = {};
    const char* at = text.data();
    const char* end = text.data() + text.size();
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            if (at == end || *at != '.') return false;
            ++at;
        }
        // A part must start with a digit, and a 0 may not be followed by another digit: "0"
        // passes, "07" fails, and a sign fails.
        if (at == end || *at < '0' || *at > '9' || (*at == '0' && at + 1 != end && at[1] >= '0' && at[1] <= '9'))
            return false;
        auto [next, error] = std::from_chars(at, end, parts[i]);
        // from_chars reports an error for a part that does not fit in 32 bits, so a part above
        // 4294967295 refuses the whole text.
        if (error != std::errc()) return false;
        at = next;
    }
    // Anything after the third number, such as "-beta", fails the whole parse.
    if (at != end) return false;
    version = {parts[0], parts[1], parts[2]};
    return true;
}

// Every channel's configuration is built once, on the first call, inside a function-local static
// whose initialisation the language makes thread-safe. Each is stored at its channel's numeric
// value, so the returned reference stays valid for the rest of the program.
const AppConfig& application_config(ReleaseChannel channel) noexcept {
    static const auto configs = [] {
        std::array<AppConfig, std::size(kChannelFacts)> each{};
        for (const ChannelFacts& row : kChannelFacts) each[static_cast<std::size_t>(row.channel)] = channel_config(row.channel);
        return each;
    }();
    return configs[static_cast<std::size_t>(channel)];
}

}  // namespace torvane::shell
