/*
 * Turns the configuration's capabilities into per-command grants and checks shell calls against
 * them. `resolve_grants` expands "default" into every core plugin's default commands and rewrites
 * each "<plugin>:allow-<command>" into a "plugin:<plugin>|<command>" key. Each key takes its
 * capability's window patterns and local-page flag. `shell_command_allowed` then looks for any
 * grant whose key, page origin and window label all match.
 */
#include "shell/permissions.hpp"

#include <algorithm>

namespace torvane::shell {

namespace {

constexpr std::string_view kCoreDefault = "default";
constexpr std::string_view kAllowPrefix = "allow-";

std::string command_key(std::string_view plugin, std::string_view command) {
    return "plugin:" + std::string(plugin) + "|" + std::string(command);
}

// Window patterns are exact labels or "*" for any label.
bool label_matches(std::string_view pattern, std::string_view label) noexcept {
    return pattern == "*" || pattern == label;
}

void add_key(std::vector<std::string>& keys, std::string key) {
    // Duplicates within one capability keep their first position; the same key from two
    // capabilities gives two grants, either of which can allow a call.
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(std::move(key));
}

}  // namespace

std::vector<CommandGrant> resolve_grants(const AppConfig& config) {
    std::vector<CommandGrant> grants;
    for (const Capability& capability : config.capabilities) {
        std::vector<std::string> keys;
        for (std::string_view permission : capability.permissions) {
            if (permission == kCoreDefault) {
                for (const PluginPermissions& plugin : config.core_plugins) {
                    for (std::string_view command : plugin.default_commands) add_key(keys, command_key(plugin.plugin, command));
                }
                continue;
            }
            // "<plugin>:allow-<command>", the command written with "-" for "_".
            const std::size_t colon = permission.find(':');
            // Entries without a colon, or without "allow-" right after it, are skipped silently
            // and grant nothing.
            if (colon == std::string_view::npos || !permission.substr(colon + 1).starts_with(kAllowPrefix)) continue;
            // For example, "shell:allow-open-url" becomes the key "plugin:shell|open_url".
            std::string command(permission.substr(colon + 1 + kAllowPrefix.size()));
            std::replace(command.begin(), command.end(), '-', '_');
            add_key(keys, command_key(permission.substr(0, colon), command));
        }
        for (auto& key : keys) {
            grants.push_back({std::move(key), std::vector<std::string>(capability.windows.begin(), capability.windows.end()),
                              capability.local_pages_only});
        }
    }
    return grants;
}

bool is_shell_command(std::string_view key) noexcept {
    if (!key.starts_with("plugin:")) return false;
    const std::size_t bar = key.find('|');
    // `bar > 7` demands a non-empty plugin name after the seven-character prefix, and `bar + 1 <
    // size` a non-empty command, so "plugin:|x" and "plugin:a|" are refused.
    return bar != std::string_view::npos && bar > 7 && bar + 1 < key.size();
}

bool shell_command_allowed(const std::vector<CommandGrant>& grants, std::string_view key,
                           std::string_view window_label, bool local_page) noexcept {
    for (const CommandGrant& grant : grants) {
        if (grant.key != key) continue;
        // A local-only grant is passed over for a remote page, but a later grant of the same key
        // without that limit can still allow the call.
        if (grant.local_pages_only && !local_page) continue;
        for (const auto& pattern : grant.window_patterns) {
            if (label_matches(pattern, window_label)) return true;
        }
    }
    return false;
}

std::string not_allowed_text(std::string_view key) {
    return "Command " + std::string(key) + " is not allowed for this window.";
}

}  // namespace torvane::shell
