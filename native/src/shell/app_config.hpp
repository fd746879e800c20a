#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/channel.hpp"

namespace torvane::shell {

struct AppIdentity {
    std::string_view product_name;
    std::string_view version;
    std::string_view identifier;  // reverse-domain; 30 characters in the delivered build
};

struct SemanticVersion {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint32_t patch = 0;
};

struct PackageInfo {
    std::string_view name;
    SemanticVersion version;
    std::string_view maker;
    std::string_view description;
    std::string_view package_name;
};

// The one window. Settings this record does not carry keep the shell's defaults.
struct WindowConfig {
    std::string_view label;
    std::string_view url;  // the start page, relative to the shell's scheme
    std::string_view title;
    int width;
    int height;
    int min_width;
    int min_height;
    bool center;
    bool decorations;
    bool resizable;
    bool maximizable;
    bool minimizable;
    bool closable;
    bool zoom_hotkeys_enabled;
};

// A plugin's command set and the part of it that its default permission set allows.
struct PluginPermissions {
    std::string_view plugin;
    std::span<const std::string_view> default_commands;
};

// One capability: the windows it applies to, whether it is limited to locally served pages, and
// its permission identifiers ("default" for the core default set, or "<plugin>:allow-<command>").
struct Capability {
    std::string_view identifier;
    std::span<const std::string_view> windows;
    bool local_pages_only;
    std::span<const std::string_view> permissions;
};

struct AppConfig {
    AppIdentity identity;
    PackageInfo package;
    std::string_view front_end_dist;  // relative to the native folder
    std::string_view development_url;
    WindowConfig window;
    std::string_view content_security_policy;
    std::span<const Capability> capabilities;
    std::span<const PluginPermissions> core_plugins;
};

// The application's configuration for the release channel the launcher is built for.
const AppConfig& application_config(ReleaseChannel channel) noexcept;

// Parses "major.minor.patch" (no pre-release part, no build metadata); false when it is not one.
bool parse_semantic_version(std::string_view text, SemanticVersion& version) noexcept;

}  // namespace torvane::shell
