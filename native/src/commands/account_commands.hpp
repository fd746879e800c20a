#pragma once

#include "commands/command_table.hpp"

namespace torvane {

// The account commands: sign-in and sign-out, registration and the username check, e-mail
// verification and password recovery with a code. All run as tasks; the request itself waits on
// the blocking pool.
void register_account_commands(CommandTable& table);

}  // namespace torvane
