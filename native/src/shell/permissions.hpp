#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "shell/app_config.hpp"

namespace torvane::shell {

// One granted shell command key ("plugin:" + plugin + "|" + command), limited to the windows whose
// label matches one of the patterns and, when so marked, to locally served pages.
struct CommandGrant {
    std::string key;
    std::vector<std::string> window_patterns;
    bool local_pages_only;
};

// The capabilities' permissions resolved against the core plugins' default sets. There are no
// denials to weigh: a key that no grant names is refused.
std::vector<CommandGrant> resolve_grants(const AppConfig& config);

// True for a key of the shell's own command form, "plugin:<plugin>|<command>"; any other name is
// one of the launcher's commands and needs no grant.
bool is_shell_command(std::string_view key) noexcept;

// Whether the page may run the shell command: its key is granted for the calling window's label and,
// where the grant asks for it, the page was served from the embedded files.
bool shell_command_allowed(const std::vector<CommandGrant>& grants, std::string_view key,
                           std::string_view window_label, bool local_page) noexcept;

// The page's refusal for a shell command outside the grants.
std::string not_allowed_text(std::string_view key);

}  // namespace torvane::shell
