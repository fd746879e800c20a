#include "download/download_store.hpp"

#include <array>
#include <utility>

namespace torvane {

namespace {

constexpr std::string_view kNoOperation = "No download operation is active.";
constexpr std::string_view kDownloadPaused = "Download paused.";
constexpr std::string_view kDownloadCancelled = "Download cancelled.";
constexpr std::string_view kPausedRetained = "Download paused. Partial files were retained.";
constexpr std::string_view kCancelledRetained = "Download cancelled. Partial files were retained.";

}  // namespace

std::string_view download_state_text(DownloadState state) noexcept {
    constexpr std::array<std::string_view, 7> kTexts = {"idle",      "planning",  "downloading", "paused",
                                                        "cancelled", "completed", "failed"};
    return kTexts[static_cast<std::size_t>(state)];
}

json::Value serialize_download_snapshot(const DownloadSnapshot& record) {
    json::Value value;
    value["operationId"] = record.operation_id;
    value["state"] = download_state_text(record.state);
    value["version"] = record.version;
    value["currentFile"] = record.current_file;
    value["totalFiles"] = record.total_files;
    value["downloadedBytes"] = record.downloaded_bytes;
    value["totalBytes"] = record.total_bytes;
    value["speedBytesPerSecond"] = record.speed_bytes_per_second;
    value["etaSeconds"] = record.eta_seconds ? json::Value(*record.eta_seconds) : json::Value(nullptr);
    value["message"] = record.message;
    return value;
}

DownloadSnapshot DownloadStore::snapshot() const {
    std::lock_guard lock(mutex_);
    return state_.record;
}

DownloadTaskTurns::Turn DownloadTaskTurns::take() {
    auto ended = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lock(mutex_);
    Turn turn{std::exchange(latest_, ended), ended};
    return turn;
}

bool DownloadTaskTurns::all_ended() {
    std::lock_guard lock(mutex_);
    return !latest_ || latest_->load();
}

DownloadSnapshot snapshot_download_state(const DownloadStore& store) { return store.snapshot(); }

bool emit_download_state(AppHandle& app, const DownloadSnapshot& record) {
    return app.emit_event("download-state", serialize_download_snapshot(record));
}

DownloadSnapshot fail_download_operation(AppHandle& app, DownloadStore& store, std::string_view message) {
    return store.update_and_send(app, [&](DownloadStoreState& s) {
        if (s.record.state == DownloadState::paused || s.record.state == DownloadState::cancelled) return false;
        s.record.state = DownloadState::failed;
        s.record.message = message;
        return true;
    });
}

Result<void> check_download_control(const DownloadControl& control) {
    switch (control.load()) {
        case DownloadControlValue::run: return {};
        case DownloadControlValue::pause: return fail(ErrorKind::paused, kDownloadPaused);
        case DownloadControlValue::cancel: return fail(ErrorKind::cancelled, kDownloadCancelled);
    }
    return {};
}

Result<DownloadSnapshot> signal_download_operation(AppHandle& app, DownloadStore& store, DownloadControlValue value) {
    const bool pause = value == DownloadControlValue::pause;
    bool accepted = false;
    const DownloadSnapshot record = store.update_and_send(app, [&](DownloadStoreState& s) {
        const DownloadState state = s.record.state;
        const bool running = state == DownloadState::downloading || state == DownloadState::paused;
        if (state == DownloadState::planning) {
            s.request_while_planning = value;
        } else if (!running || !s.control) {
            return false;
        }
        // The task reads the cell at its checkpoints; there is no wake-up.
        if (s.control) s.control->store(value);
        s.record.state = pause ? DownloadState::paused : DownloadState::cancelled;
        s.record.message = pause ? kPausedRetained : kCancelledRetained;
        accepted = true;
        return true;
    });
    if (!accepted) return fail(ErrorKind::state, kNoOperation);
    return record;
}

}  // namespace torvane
