#include "play/play_store.hpp"

#include <array>

namespace torvane {

std::string_view play_state_text(PlayState state) noexcept {
    constexpr std::array<std::string_view, 6> kTexts = {"idle", "verifying", "launching", "running", "exited", "failed"};
    return kTexts[static_cast<std::size_t>(state)];
}

bool play_active(PlayState state) noexcept {
    return state == PlayState::verifying || state == PlayState::launching || state == PlayState::running;
}

json::Value serialize_play_snapshot(const PlaySnapshot& record) {
    json::Value value;
    value["operationId"] = record.operation_id;
    value["state"] = play_state_text(record.state);
    value["version"] = record.version;
    value["processId"] = record.process_id ? json::Value(*record.process_id) : json::Value(nullptr);
    value["exitCode"] = record.exit_code ? json::Value(*record.exit_code) : json::Value(nullptr);
    value["message"] = record.message;
    return value;
}

}  // namespace torvane
