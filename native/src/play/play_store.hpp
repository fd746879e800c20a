#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/record_store.hpp"
#include "core/strict_json.hpp"

namespace torvane {

enum class PlayState : std::uint8_t { idle, verifying, launching, running, exited, failed };

std::string_view play_state_text(PlayState state) noexcept;

// Whether a play operation is under way (verifying, launching or running): what the install gate
// refuses and what a second play start meets.
bool play_active(PlayState state) noexcept;

inline constexpr std::string_view kGameNotRunning = "Game is not running.";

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

}  // namespace torvane
