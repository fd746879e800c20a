#pragma once

#include <filesystem>
#include <span>
#include <string>

#include "core/error.hpp"
#include "core/strict_json.hpp"
#include "game/launch_channel.hpp"

namespace torvane::demo {

// What the game saw, for a test or a demo script: "handedOver", "launchSessionId", "backendUrl",
// "ticketLength", "ticketSha256" (the ticket's SHA-256 in hexadecimal, never the ticket), "reason"
// (why there was no handoff) and "arguments" (the command line after the program name). Values that
// do not apply are null.
json::Value game_report(const Result<LaunchHandoff>& handoff, std::span<const std::string> arguments);

// Writes the report to an absolute path outside the working folder (the game's verified installation
// is never written to), through a temporary file beside it. Kind "installation" with the reason.
Result<void> write_game_report(const std::filesystem::path& path, const json::Value& report);

}  // namespace torvane::demo
