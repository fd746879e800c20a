#pragma once

#include "commands/command_table.hpp"

namespace torvane::shell {

// Test builds only: "test_async_echo", an asynchronous command that answers with its arguments from
// the runtime's worker thread, so the window tests see a reply cross back to the main loop.
void register_test_commands(CommandTable& table);

}  // namespace torvane::shell
