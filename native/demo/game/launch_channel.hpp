#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/secret.hpp"

namespace torvane::demo {

// What the launcher hands the game over its launch socket.
struct LaunchHandoff {
    SecretString ticket;
    std::string launch_session_id;
    std::string backend_url;
};

// The folder the launcher's launch sockets are in: "$XDG_RUNTIME_DIR/torvane" when that variable is an
// absolute path, else "/tmp/torvane-<uid>".
std::filesystem::path launch_socket_folder();

// Reads the handoff the way a game does: the pipe name after "-launcherPipe" (only the launcher's
// form, "torvane-launch-" and 32 hexadecimal digits), a connection from this process to the socket of
// that name, everything up to the end of file, and the JSON object {"ticket", "launchSessionId",
// "backendUrl"} of text values, the ticket not empty. Kind "handoff" with the reason, for the player.
Result<LaunchHandoff> receive_launch_handoff(std::span<const std::string> arguments);

}  // namespace torvane::demo
