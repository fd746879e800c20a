#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/app_handle.hpp"
#include "core/channel.hpp"
#include "core/error.hpp"
#include "core/operation_gate.hpp"
#include "play/play_store.hpp"

namespace torvane {

inline constexpr std::string_view kPlayStateEvent = "play-state";
inline constexpr std::string_view kPlayVerifying = "Verifying the active game version before launch.";
inline constexpr std::string_view kPlayStarting = "Starting the verified Torvane client.";
inline constexpr std::string_view kPlayRunning = "Torvane is running.";
inline constexpr std::string_view kMonitoringFailed = "Game process monitoring failed.";
inline constexpr std::string_view kKeepOpen = "keepOpen";

// Sends the record as "play-state"; a send that fails is ignored by every caller.
bool emit_play_state(AppHandle& app, const PlaySnapshot& record) noexcept;

// The start of a play operation: under the gate, `others_idle` (the check of the other kinds of
// operation) and then the record's own check (kind "gameRunning" while a play operation is under
// way); then the whole record is replaced by the verifying record of `operation_id` and sent. A
// refusal changes nothing and sends nothing.
Result<PlaySnapshot> begin_play_operation(PlayStore& store, AppHandle& app, OperationGate& gate,
                                          const std::function<Result<void>()>& others_idle,
                                          std::string_view operation_id);

// The game is about to start: launching, with the release version.
PlaySnapshot mark_play_launching(PlayStore& store, AppHandle& app, std::string_view version);

// Each changes its fields under the lock, sends a copy after the lock is released and returns it.
PlaySnapshot mark_play_running(PlayStore& store, AppHandle& app, std::uint32_t process_id);
PlaySnapshot mark_play_failed(PlayStore& store, AppHandle& app, std::string_view message);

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

// Once the game runs: "close" hides the window, "minimize" minimises it, anything else leaves it.
void apply_launch_behavior(AppHandle& app, std::string_view launch_behavior) noexcept;

// When a session ends: the window is shown, un-minimised and focused unless the behaviour is exactly
// "keepOpen".
void restore_window(AppHandle& app, std::string_view launch_behavior) noexcept;

}  // namespace torvane
