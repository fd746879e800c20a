#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <asio/io_context.hpp>

#include "core/app_handle.hpp"
#include "core/channel.hpp"
#include "core/secret.hpp"
#include "handoff/launch_pipe.hpp"
#include "patch/launch_files.hpp"
#include "platform/folder_lock.hpp"
#include "platform/game_process.hpp"
#include "play/play_store.hpp"

namespace torvane {

inline constexpr std::string_view kExitedBeforeHandoff = "Torvane exited before secure session handoff completed.";

// Everything a play session owns from its start on.
struct PlaySession {
    std::shared_ptr<PlayStore> store;
    AppHandle* app = nullptr;
    std::string operation_id;
    ReleaseChannel channel = ReleaseChannel::preview;
    platform::ChildProcess game;
    handoff::LaunchPipe pipe;
    SecretString message;
    LaunchFileLease lease;
    std::string launch_behavior;
    std::chrono::milliseconds connect_limit{15'000};
    // The launcher's part of the game's hold of the install root (the game keeps its own, see
    // install_root_lock.hpp); let go as soon as the game has been waited for, before the final
    // record says it ended, so an update sent on that record is not refused.
    std::optional<platform::FolderLock> root_hold = std::nullopt;
};

// Starts the session as its own task on `io` and returns at once. The task waits for the game to
// connect (within the limit), hands it the message, waits for its exit, writes exactly one final
// record while the record is still its own, brings the window back, and releases everything, the
// game killed if it was never waited for. Whatever fails, the task reaches a final record.
void spawn_play_session(asio::io_context& io, PlaySession session);

}  // namespace torvane
