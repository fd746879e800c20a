#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/app_handle.hpp"
#include "core/channel.hpp"
#include "core/error.hpp"
#include "core/operation_gate.hpp"
#include "core/record_store.hpp"
#include "core/strict_json.hpp"

namespace torvane {

enum class PlayState : std::uint8_t { idle, verifying, launching, running, exited, failed };

std::string_view play_state_text(PlayState state) noexcept;

// Whether a play operation is under way (verifying, launching or running): what the install gate
// refuses and what a second play start meets.
bool play_active(PlayState state) noexcept;

inline constexpr std::string_view kGameNotRunning = "Game is not running.";
inline constexpr std::string_view kPlayStateEvent = "play-state";
inline constexpr std::string_view kPlayVerifying = "Verifying the active game version before launch.";
inline constexpr std::string_view kPlayStarting = "Starting the verified Torvane client.";
inline constexpr std::string_view kPlayRunning = "Torvane is running.";
inline constexpr std::string_view kMonitoringFailed = "Game process monitoring failed.";

// The record of the latest play operation.
struct PlaySnapshot {
    std::string operation_id;
    std::string version;
    std::string message{kGameNotRunning};
    std::optional<std::uint32_t> process_id;
    std::optional<std::int32_t> exit_code;
    PlayState state = PlayState::idle;

    friend bool operator==(const PlaySnapshot&, const PlaySnapshot&) = default;
};

// The one JSON form of the record: the reply of the play commands and the "play-state" payload.
json::Value serialize_play_snapshot(const PlaySnapshot& record);

// The shared store of the record, created once at start-up and kept for the whole process.
using PlayStore = RecordStore<PlaySnapshot>;

// Sends the record as "play-state"; a send that fails is ignored by every caller.
bool emit_play_state(AppHandle& app, const PlaySnapshot& record) noexcept;

// The start of a play operation: under `gate`, `others_idle` and then the record's own check (kind
// "gameRunning" while a play operation is under way); then the whole record is replaced by the
// verifying record of `operation_id` and sent. A refusal changes nothing and sends nothing.
[[nodiscard]] Result<PlaySnapshot> begin_play_operation(PlayStore& store, AppHandle& app, OperationGate& gate,
                                                        const OperationCheck& others_idle,
                                                        std::string_view operation_id);

// The play start's transitions. Each changes its fields under the lock, sends a copy after the lock
// is released and returns it.
// The game is about to start: launching, with the release version.
PlaySnapshot mark_play_launching(PlayStore& store, AppHandle& app, std::string_view version);
PlaySnapshot mark_play_running(PlayStore& store, AppHandle& app, std::uint32_t process_id);
PlaySnapshot mark_play_failed(PlayStore& store, AppHandle& app, std::string_view message);
// A step of the start failed with `error`: failed with its message, or idle for an expired sign-in.
PlaySnapshot mark_play_start_failed(PlayStore& store, AppHandle& app, const LauncherError& error);

// The session's final rows, written only while the record still carries `operation_id`; nothing when
// another operation has taken the record over. They are not sent: the session brings its window back
// first, so a page told of the end acts on a window that is already shown.
std::optional<PlaySnapshot> write_play_handoff_failed(PlayStore& store, std::string_view operation_id,
                                                      std::string_view message);
std::optional<PlaySnapshot> write_play_monitor_failed(PlayStore& store, std::string_view operation_id);
std::optional<PlaySnapshot> write_play_exited(PlayStore& store, std::string_view operation_id, PlayState state,
                                              std::string_view message, std::int32_t exit_code);

// The state and message of a game that exited with `exit_code`.
std::pair<PlayState, std::string> play_exit_message(ReleaseChannel channel, std::int32_t exit_code);

}  // namespace torvane
