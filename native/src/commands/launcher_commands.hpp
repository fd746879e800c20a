#pragma once

#include "commands/command_table.hpp"

namespace torvane {

// `bootstrap` and the three state readers, which read nothing from disk and cannot fail.
void register_state_commands(CommandTable& table);

// `get_settings` and `update_settings`.
void register_settings_commands(CommandTable& table);

// `start_download`, `pause_download` and `cancel_download`.
void register_download_commands(CommandTable& table);

// `refresh_launcher_state`.
void register_refresh_command(CommandTable& table);

// `apply_update`.
void register_install_command(CommandTable& table);

// `get_diagnostics` and `open_log_folder`.
void register_diagnostics_commands(CommandTable& table);

}  // namespace torvane
