/*
 * Keeps the download record under the store's lock and moves it through its states: a start opens
 * a planning, which either fails or is published as an operation with its own control cell, and
 * that operation's task then writes progress, finished files, failure or completion. Pause and
 * cancel write the control cell and the record in one change, so a task reading the cell and the
 * record agree. Every transition runs through update_and_send, so its record is sent as
 * "download-state" only when the change returns true, in the order the changes were made.
 * DownloadTaskEnd and DownloadTaskTurns chain the tasks so each one waits for the previous task's
 * end.
 */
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
constexpr std::string_view kPlanning = "Building verified download plan.";
constexpr std::string_view kDownloading = "Downloading verified content.";
constexpr std::string_view kNothingToFetch = "All required content is already available.";
constexpr std::string_view kCompleted = "Download completed and every file passed SHA-256 verification.";

// A failure arriving after the player's pause or cancel leaves that state in place.
bool stopped_by_player(DownloadState state) { return state == DownloadState::paused || state == DownloadState::cancelled; }

// A pause gives the paused state; any other value is written as cancelled. Both messages say the
// partial files stay.
void write_stop(DownloadSnapshot& record, DownloadControlValue value) {
    const bool pause = value == DownloadControlValue::pause;
    record.state = pause ? DownloadState::paused : DownloadState::cancelled;
    record.message = pause ? kPausedRetained : kCancelledRetained;
}

// Whether a task of `operation_id` may still write the record.
bool owned_by_task(const DownloadStoreState& s, std::string_view operation_id) {
    // While a planning runs, the record describes it but still holds the previous operation's id.
    // The planning check keeps that older task from writing over it.
    return !s.planning && s.record.operation_id == operation_id;
}

}  // namespace

std::string_view download_state_text(DownloadState state) noexcept {
    // Kept in the enum's order and indexed by its underlying value, so paused (3) gives "paused".
    constexpr std::array<std::string_view, 7> kTexts = {"idle",      "planning",  "downloading", "paused",
                                                        "cancelled", "completed", "failed"};
    return kTexts[static_cast<std::size_t>(state)];
}

bool download_running(DownloadState state) noexcept {
    return state == DownloadState::planning || state == DownloadState::downloading;
}

bool download_stoppable(DownloadState state) noexcept {
    return state == DownloadState::downloading || state == DownloadState::paused;
}

// Downloading satisfies both tests, so active means planning, downloading or paused.
bool download_active(DownloadState state) noexcept { return download_running(state) || download_stoppable(state); }

bool download_completed_for(const DownloadSnapshot& record, std::string_view version) noexcept {
    return record.state == DownloadState::completed && record.version == version;
}

// Idle, cancelled and failed records do not hold their files.
bool download_holds_its_files(const DownloadSnapshot& record) noexcept {
    return download_active(record.state) || record.state == DownloadState::completed;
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
    // An unknown ETA is sent as JSON null, so the key is always present. install_root is never
    // serialized.
    value["etaSeconds"] = record.eta_seconds ? json::Value(*record.eta_seconds) : json::Value(nullptr);
    value["message"] = record.message;
    return value;
}

DownloadSnapshot DownloadStore::snapshot() const {
    std::lock_guard lock(mutex_);
    return state_.record;
}

bool DownloadTaskEnd::load() const {
    std::lock_guard lock(mutex_);
    return ended_;
}

void DownloadTaskEnd::mark_ended() {
    std::vector<std::function<void()>> waiting;
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
        // The waiters are taken out under the lock and run after it is released. A callback that
        // calls when_ended then does not deadlock on this non-recursive mutex, and each callback
        // runs only once.
        waiting.swap(waiting_);
    }
    for (auto& then : waiting) then();
}

void DownloadTaskEnd::when_ended(std::function<void()> then) {
    {
        std::lock_guard lock(mutex_);
        // The check and the queuing share one lock, so a mark_ended in between cannot miss `then`.
        // Once ended, `then` runs at once on the caller's thread, outside the lock.
        if (!ended_) {
            waiting_.push_back(std::move(then));
            return;
        }
    }
    then();
}

DownloadTaskTurns::Turn DownloadTaskTurns::take() {
    auto ended = std::make_shared<DownloadTaskEnd>();
    std::lock_guard lock(mutex_);
    // The new end becomes the latest, and the turn receives the one it replaced. For example, task
    // A gets {null, EA}, then task B gets {EA, EB} and waits on EA.
    Turn turn{std::exchange(latest_, ended), ended};
    return turn;
}

bool DownloadTaskTurns::all_ended() {
    std::lock_guard lock(mutex_);
    // Only the latest turn's end is checked.
    return !latest_ || latest_->load();
}

DownloadSnapshot snapshot_download_state(const DownloadStore& store) { return store.snapshot(); }

bool emit_download_state(AppHandle& app, const DownloadSnapshot& record) {
    return app.emit_event("download-state", serialize_download_snapshot(record));
}

Result<void> check_download_control(const DownloadControl& control) {
    switch (control.load()) {
        case DownloadControlValue::run: return {};
        case DownloadControlValue::pause: return fail(ErrorKind::paused, kDownloadPaused);
        case DownloadControlValue::cancel: return fail(ErrorKind::cancelled, kDownloadCancelled);
    }
    // Reached only by a value outside the three cases. Such a value counts as run.
    return {};
}

Result<DownloadSnapshot> signal_download_operation(DownloadStore& store, AppHandle& app, DownloadControlValue value) {
    bool accepted = false;
    const DownloadSnapshot record = store.update_and_send(app, [&](DownloadStoreState& s) {
        // During planning the request is kept even though the record says planning, and publishing
        // applies it later.
        if (s.planning) {
            s.planning->request = value;
        } else if (!download_stoppable(s.record.state) || !s.control) {
            return false;
        }
        // The task reads the cell at its checkpoints; there is no wake-up. A planning's request also
        // reaches the previous operation's cell, whose task may still be stopping.
        if (s.control) s.control->store(value);
        write_stop(s.record, value);
        accepted = true;
        return true;
    });
    // The change returned false, so nothing was sent, and the returned record is dropped.
    if (!accepted) return fail(ErrorKind::state, kNoOperation);
    return record;
}

DownloadStart begin_download_planning(DownloadStore& store, AppHandle& app) {
    DownloadStart start;
    start.record = store.update_and_send(app, [&](DownloadStoreState& s) {
        // While a planning runs, its record says planning and a start is refused. A planning the
        // player paused or cancelled shows paused or cancelled instead, so a new start reaches the
        // took_over branch.
        if (download_running(s.record.state)) return false;
        if (s.planning) {
            // A pause or cancel pressed while this planning runs is taken back: it goes on as if
            // neither had come.
            s.planning->request.reset();
            start.outcome = DownloadStart::Outcome::took_over;
        } else {
            // The counter is pre-incremented from 0, so the first planning is 1 and 0 never names
            // one.
            s.planning = DownloadPlanning{++s.plannings_begun, std::nullopt};
            start.outcome = DownloadStart::Outcome::began;
        }
        start.planning_id = s.planning->id;
        // This overwrites the paused or cancelled state written by a request during planning.
        s.record.state = DownloadState::planning;
        s.record.message = kPlanning;
        return true;
    });
    return start;
}

Result<DownloadStart> begin_download_operation(DownloadStore& store, AppHandle& app, OperationGate& gate,
                                               const OperationCheck& others_idle) {
    return gate.hold([&]() -> Result<DownloadStart> {
        // The check's own refusal is returned before the record is touched.
        if (auto idle = others_idle(); !idle) return std::unexpected(idle.error());
        DownloadStart start = begin_download_planning(store, app);
        if (start.outcome == DownloadStart::Outcome::refused) return fail(ErrorKind::state, kDownloadAlreadyActive);
        return start;
    });
}

DownloadSnapshot fail_download_planning(DownloadStore& store, AppHandle& app, std::uint64_t planning_id,
                                        std::string_view message) {
    return store.update_and_send(app, [&](DownloadStoreState& s) {
        // A stale planning id, for example one already taken over and published, changes nothing.
        if (!s.planning || s.planning->id != planning_id) return false;
        // The planning is cleared in either case. A planning the player stopped keeps its paused
        // or cancelled record, and nothing is sent.
        s.planning.reset();
        if (stopped_by_player(s.record.state)) return false;
        s.record.state = DownloadState::failed;
        s.record.message = message;
        return true;
    });
}

DownloadSnapshot publish_download_operation(DownloadStore& store, AppHandle& app, std::uint64_t planning_id,
                                            const PublishedDownload& operation) {
    return store.update_and_send(app, [&](DownloadStoreState& s) {
        if (!s.planning || s.planning->id != planning_id) return false;
        // The request is copied before the reset destroys it.
        const auto request = s.planning->request;
        s.planning.reset();
        s.control = operation.control;
        // This resets the measure so the new task's first report (measure 1) passes the check in
        // mark_download_progress.
        s.progress_measured = 0;
        DownloadSnapshot& r = s.record;
        // Fields from the previous operation, such as current_file or eta, are reset to their
        // defaults before the new values are filled in.
        r = DownloadSnapshot{};
        r.operation_id = operation.operation_id;
        r.version = operation.version;
        r.total_files = operation.files;
        r.total_bytes = operation.total_bytes;
        r.install_root = operation.install_root;
        // With zero files the record is completed even if a request is pending, and the cell is
        // not written.
        if (operation.files == 0) {
            r.state = DownloadState::completed;
            r.message = kNothingToFetch;
        } else if (request) {
            // The new cell holds the request, so its task sees the stop at its first checkpoint.
            operation.control->store(*request);
            write_stop(r, *request);
        } else {
            r.state = DownloadState::downloading;
            r.message = kDownloading;
        }
        return true;
    });
}

void mark_download_progress(DownloadStore& store, AppHandle& app, std::string_view operation_id,
                            const DownloadProgressFields& fields) {
    store.update_and_send(app, [&](DownloadStoreState& s) {
        // A late report is dropped. For example, if the record shows measure 5, a report measured
        // 4 changes nothing.
        if (!owned_by_task(s, operation_id) || fields.measured <= s.progress_measured) return false;
        s.progress_measured = fields.measured;
        s.record.downloaded_bytes = fields.downloaded_bytes;
        s.record.speed_bytes_per_second = fields.speed_bytes_per_second;
        s.record.eta_seconds = fields.eta_seconds;
        return true;
    });
}

void mark_download_file_finished(DownloadStore& store, AppHandle& app, std::string_view operation_id,
                                 std::atomic<std::uint64_t>& finished_files, std::uint64_t files) {
    store.update_and_send(app, [&](DownloadStoreState& s) {
        // Files finish on several threads: counted under the lock that sends the record, so every
        // count is sent once and in order.
        const std::uint64_t finished = ++finished_files;
        // The count rises even when the task no longer owns the record. It then stays in
        // finished_files but is neither written nor sent.
        if (!owned_by_task(s, operation_id)) return false;
        s.record.current_file = finished;
        // For example, 3 of 10 gives "Verified 3 of 10 files."
        s.record.message = "Verified " + std::to_string(finished) + " of " + std::to_string(files) + " files.";
        return true;
    });
}

void mark_download_failed(DownloadStore& store, AppHandle& app, std::string_view operation_id,
                          std::string_view message) {
    store.update_and_send(app, [&](DownloadStoreState& s) {
        if (!owned_by_task(s, operation_id) || stopped_by_player(s.record.state)) return false;
        s.record.state = DownloadState::failed;
        s.record.message = message;
        return true;
    });
}

void mark_download_completed(DownloadStore& store, AppHandle& app, std::string_view operation_id,
                             const DownloadControl& control) {
    store.update_and_send(app, [&](DownloadStoreState& s) {
        // The cell is read under the lock that signal_download_operation holds. If it says pause
        // or cancel, the record already shows that stop and is left as it is.
        if (!owned_by_task(s, operation_id) || !check_download_control(control)) return false;
        s.record.state = DownloadState::completed;
        // The byte count is set to the total even if the last progress report showed less.
        s.record.downloaded_bytes = s.record.total_bytes;
        s.record.speed_bytes_per_second = 0;
        s.record.eta_seconds = 0;
        s.record.message = kCompleted;
        return true;
    });
}

}  // namespace torvane
