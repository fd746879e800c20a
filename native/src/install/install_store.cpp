/*
 * Keeps the shared install record and turns its changes into "install-state" events. An
 * installation starts through begin_install_operation, which claims the record under the operation
 * gate. The task's later steps (progress, verifying, activating, completed, failed) each change
 * the record through the store's update and send the returned copy. Every event carries the same
 * JSON form that the install commands reply with.
 */
#include "install/install_store.hpp"

#include <array>
#include <utility>

namespace torvane {

// Indexes by the enum's numeric value, so the texts must stay in the enum's declared order; for
// example, activating is 3 and reads "activating".
std::string_view install_state_text(InstallState state) noexcept {
    constexpr std::array<std::string_view, 6> kTexts = {"idle",       "building",  "verifying",
                                                        "activating", "completed", "failed"};
    return kTexts[static_cast<std::size_t>(state)];
}

bool install_active(InstallState state) noexcept {
    return state == InstallState::building || state == InstallState::verifying || state == InstallState::activating;
}

// The keys are camelCase and the state goes out as its text, not its number.
json::Value serialize_install_snapshot(const InstallSnapshot& record) {
    json::Value value;
    value["operationId"] = record.operation_id;
    value["state"] = install_state_text(record.state);
    value["version"] = record.version;
    value["completedFiles"] = record.completed_files;
    value["totalFiles"] = record.total_files;
    value["message"] = record.message;
    return value;
}

namespace {

// The change runs inside store.update, and the event is sent only after update has returned its
// copy, so sending never happens while the store is locked.
template <class Change>
InstallSnapshot change_and_send(InstallStore& store, AppHandle& app, Change&& change) {
    const InstallSnapshot record = store.update(std::forward<Change>(change));
    emit_install_state(app, record);
    return record;
}

}  // namespace

bool emit_install_state(AppHandle& app, const InstallSnapshot& record) {
    return app.emit_event("install-state", serialize_install_snapshot(record));
}

Result<void> check_no_installation_active(const InstallStore& store) {
    if (install_active(store.snapshot().state)) return fail(ErrorKind::state, kInstallAlreadyActive);
    return {};
}

Result<InstallSnapshot> begin_install_operation(InstallStore& store, AppHandle& app, OperationGate& gate,
                                                const OperationCheck& others_idle, const InstallSnapshot& started) {
    return gate.hold([&]() -> Result<InstallSnapshot> {
        if (auto own = check_no_installation_active(store); !own) return std::unexpected(own.error());
        if (auto idle = others_idle(); !idle) return std::unexpected(idle.error());
        // The claim checks the record again under the store's own lock, so no writer can slip in.
        bool taken = false;
        store.update([&](InstallSnapshot& record) {
            if (install_active(record.state)) return;
            record = started;
            taken = true;
        });
        // Another writer made the record active between the first check and the claim, so this
        // refuses without changing or sending anything.
        if (!taken) return fail(ErrorKind::state, kInstallAlreadyActive);
        emit_install_state(app, started);
        return started;
    });
}

InstallSnapshot record_install_progress(InstallStore& store, AppHandle& app, std::uint64_t count) {
    return change_and_send(store, app, [&](InstallSnapshot& r) { r.completed_files = count; });
}

InstallSnapshot mark_install_verifying(InstallStore& store, AppHandle& app) {
    return change_and_send(store, app, [](InstallSnapshot& r) {
        r.state = InstallState::verifying;
        // The count starts again because completed_files counts only the current phase's files.
        r.completed_files = 0;
        r.message = "Verifying the complete staged version.";
    });
}

InstallSnapshot mark_install_activating(InstallStore& store, AppHandle& app) {
    return change_and_send(store, app, [](InstallSnapshot& r) {
        r.state = InstallState::activating;
        r.message = "Activating the verified game version.";
    });
}

InstallSnapshot mark_install_completed(InstallStore& store, AppHandle& app) {
    return change_and_send(store, app, [](InstallSnapshot& r) {
        r.state = InstallState::completed;
        // This shows the final count as full, for example 40 of 40.
        r.completed_files = r.total_files;
        r.message = "The verified game version is now active.";
    });
}

InstallSnapshot mark_install_failed(InstallStore& store, AppHandle& app, std::string_view message) {
    return change_and_send(store, app, [&](InstallSnapshot& r) {
        r.state = InstallState::failed;
        // The message is copied into the record because the string_view may not outlive the call.
        r.message = std::string(message);
    });
}

}  // namespace torvane
