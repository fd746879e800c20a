#pragma once

#include "commands/command_table.hpp"

namespace torvane {

// `start_game`: the play gate against active downloads and installations, then the play start.
void register_play_commands(CommandTable& table);

}  // namespace torvane
