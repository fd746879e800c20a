/*
 * Keeps the single play record and every change made to it. Each `mark_*` transition changes
 * fields inside `store.update`, then sends the returned copy as "play-state" through `sent`.
 * `begin_play_operation` is the only step that replaces the whole record, and it does so only
 * under the gate once no play is active. The `write_*` functions are the session's final rows and
 * go through `change_if_owned`, so they apply only while the record still carries their operation
 * identifier, and they do not send. `play_exit_message` maps an exit code to the final state and
 * text.
 */
#include "play/play_store.hpp"

#include <array>

namespace torvane {

namespace {

constexpr std::string_view kAlreadyRunning = "Torvane is already starting or running.";

PlaySnapshot sent(AppHandle& app, PlaySnapshot record) {
    // The result of the send is ignored; the record is returned either way.
    emit_play_state(app, record);
    return record;
}

// Applies `change` only while the record is still the session's own.
template <class Change>
std::optional<PlaySnapshot> change_if_owned(PlayStore& store, std::string_view operation_id, Change change) {
    bool owned = false;
    // Ownership is decided inside the store's update, so no other change can land between the
    // check and the write.
    PlaySnapshot record = store.update([&](PlaySnapshot& held) {
        owned = held.operation_id == operation_id;
        if (owned) change(held);
    });
    // When the identifier differs, the copy from `update` is dropped and the caller writes nothing
    // further.
    if (!owned) return std::nullopt;
    return record;
}

}  // namespace

std::string_view play_state_text(PlayState state) noexcept {
    // Indexed by the enum's numeric value, so the order must match the declaration: running is 3,
    // giving "running".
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
    // An absent process id or exit code is written as JSON null rather than left out, so the
    // payload always has all six keys.
    value["processId"] = record.process_id ? json::Value(*record.process_id) : json::Value(nullptr);
    value["exitCode"] = record.exit_code ? json::Value(*record.exit_code) : json::Value(nullptr);
    value["message"] = record.message;
    return value;
}

bool emit_play_state(AppHandle& app, const PlaySnapshot& record) noexcept {
    // Any exception from serialising or sending becomes false, which keeps the function noexcept.
    try {
        return app.emit_event(kPlayStateEvent, serialize_play_snapshot(record));
    } catch (...) {
        return false;
    }
}

Result<PlaySnapshot> begin_play_operation(PlayStore& store, AppHandle& app, OperationGate& gate,
                                          const OperationCheck& others_idle, std::string_view operation_id) {
    // The checks and the start record under one hold of the gate: of two overlapping starts only
    // one passes, and no installation can claim its record in between.
    auto started = gate.hold([&]() -> Result<PlaySnapshot> {
        // The other operations' check comes first, and its error is passed on unchanged.
        if (auto idle = others_idle(); !idle) return std::unexpected(idle.error());
        bool busy = false;
        PlaySnapshot record = store.update([&](PlaySnapshot& held) {
            busy = play_active(held.state);
            // An active record is left untouched, so the refusal neither changes nor sends
            // anything.
            if (busy) return;
            // The whole record is reset so that an earlier version, process id or exit code does
            // not carry over.
            held = PlaySnapshot{};
            held.operation_id = operation_id;
            held.state = PlayState::verifying;
            held.message = kPlayVerifying;
        });
        if (busy) return fail(ErrorKind::gameRunning, kAlreadyRunning);
        return record;
    });
    // Sent after the gate's hold ends, so the send is not made under the gate.
    if (started) emit_play_state(app, *started);
    return started;
}

PlaySnapshot mark_play_launching(PlayStore& store, AppHandle& app, std::string_view version) {
    // The `mark_*` transitions do not check the operation identifier; only the play start calls
    // them, while its operation holds the record.
    return sent(app, store.update([&](PlaySnapshot& held) {
        held.state = PlayState::launching;
        held.version = version;
        held.message = kPlayStarting;
    }));
}

PlaySnapshot mark_play_running(PlayStore& store, AppHandle& app, std::uint32_t process_id) {
    return sent(app, store.update([&](PlaySnapshot& held) {
        held.state = PlayState::running;
        held.process_id = process_id;
        held.message = kPlayRunning;
    }));
}

PlaySnapshot mark_play_failed(PlayStore& store, AppHandle& app, std::string_view message) {
    return sent(app, store.update([&](PlaySnapshot& held) {
        held.state = PlayState::failed;
        held.message = message;
    }));
}

PlaySnapshot mark_play_start_failed(PlayStore& store, AppHandle& app, const LauncherError& error) {
    return sent(app, store.update([&](PlaySnapshot& held) {
        // Only an expired sign-in returns to idle; every other kind ends failed, and the process
        // id is left as it was.
        held.state = error.kind == ErrorKind::authenticationExpired ? PlayState::idle : PlayState::failed;
        held.message = error.message;
    }));
}

std::optional<PlaySnapshot> write_play_handoff_failed(PlayStore& store, std::string_view operation_id,
                                                      std::string_view message) {
    return change_if_owned(store, operation_id, [&](PlaySnapshot& held) {
        held.state = PlayState::failed;
        // A failed handoff clears the process id, so the record no longer names a live process.
        held.process_id.reset();
        held.message = message;
    });
}

std::optional<PlaySnapshot> write_play_monitor_failed(PlayStore& store, std::string_view operation_id) {
    return write_play_handoff_failed(store, operation_id, kMonitoringFailed);
}

std::optional<PlaySnapshot> write_play_exited(PlayStore& store, std::string_view operation_id, PlayState state,
                                              std::string_view message, std::int32_t exit_code) {
    return change_if_owned(store, operation_id, [&](PlaySnapshot& held) {
        held.state = state;
        held.process_id.reset();
        held.exit_code = exit_code;
        held.message = message;
    });
}

std::pair<PlayState, std::string> play_exit_message(ReleaseChannel channel, std::int32_t exit_code) {
    // Playtest-ready channels report idle whatever the code; other channels report exited, for
    // example code 3 as "Torvane exited with code 3.".
    if (channel_facts(channel).game_exit == GameExitReport::playtest_ready)
        return {PlayState::idle, "Local game client stopped. Ready for another playtest run."};
    if (exit_code == 0) return {PlayState::exited, "Torvane closed normally."};
    return {PlayState::exited, "Torvane exited with code " + std::to_string(exit_code) + "."};
}

}  // namespace torvane
