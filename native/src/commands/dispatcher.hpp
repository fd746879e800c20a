#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "commands/command_table.hpp"
#include "core/strict_json.hpp"

namespace torvane {

struct LauncherContext;

// One call of the page, as the shell hands it over.
struct CommandCall {
    std::string name;
    CommandArgs args;  // the call's JSON object; keys a command does not take are ignored
    Responder respond; // answers the call exactly once, possibly from another thread
};

// Finds the command by name and runs it: a synchronous command on the calling thread before this
// returns, an asynchronous one as a task on the runtime (created on first use). Returns false only for
// a name that is not a registered command; the caller then refuses the call as not found.
bool command_dispatch(LauncherContext& context, CommandCall call);

// The shell's refusal text for an unknown command name.
std::string unknown_command_text(std::string_view name);

// The shell's refusal text for a call whose name is not a text or whose argument is not an object.
inline constexpr std::string_view kMalformedCallText = "The call is not a command name with an argument object.";

}  // namespace torvane
