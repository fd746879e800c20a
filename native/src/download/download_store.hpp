#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_handle.hpp"
#include "core/error.hpp"
#include "core/operation_gate.hpp"
#include "core/strict_json.hpp"

namespace torvane {

enum class DownloadState : std::uint8_t { idle, planning, downloading, paused, cancelled, completed, failed };

std::string_view download_state_text(DownloadState state) noexcept;

// The states the other operations and the download's own commands ask about, named once.
// Planning or downloading: a second start is refused meanwhile.
[[nodiscard]] bool download_running(DownloadState state) noexcept;
// Downloading or paused: a published operation that a pause or cancel still reaches.
[[nodiscard]] bool download_stoppable(DownloadState state) noexcept;
// Planning, downloading or paused: a download under way, which Play waits for.
[[nodiscard]] bool download_active(DownloadState state) noexcept;

inline constexpr std::string_view kNoDownloadActive = "No download is active.";

// The record of the latest download operation, copied out for every reader and every event.
struct DownloadSnapshot {
    std::string operation_id;
    DownloadState state = DownloadState::idle;
    std::string version;
    std::uint64_t current_file = 0;  // files finished, not a file name
    std::uint64_t total_files = 0;
    std::uint64_t downloaded_bytes = 0;
    std::uint64_t total_bytes = 0;
    std::uint64_t speed_bytes_per_second = 0;
    std::optional<std::uint64_t> eta_seconds;
    std::string message{kNoDownloadActive};
    std::string install_root;  // the install root the operation was planned for; never sent

    friend bool operator==(const DownloadSnapshot&, const DownloadSnapshot&) = default;
};

// The one JSON form of the record: the reply of the download commands and the "download-state" payload.
json::Value serialize_download_snapshot(const DownloadSnapshot& record);

// Whether the record is a completed download of exactly `version`: what an installation of it needs.
[[nodiscard]] bool download_completed_for(const DownloadSnapshot& record, std::string_view version) noexcept;

// Whether the record's operation still needs the downloads of its version: it plans, downloads, is
// paused or has completed. Such downloads stay for it; another install root's installation of
// the same version leaves them.
[[nodiscard]] bool download_holds_its_files(const DownloadSnapshot& record) noexcept;

enum class DownloadControlValue : std::uint8_t { run, pause, cancel };

// The control cell of one operation, shared with its task and read without the store's lock.
using DownloadControl = std::atomic<DownloadControlValue>;

// The one operation that is planning (between its start and its publishing or failure), with a
// pause or cancel that arrived meanwhile, kept for its publishing step.
struct DownloadPlanning {
    std::uint64_t id = 0;
    std::optional<DownloadControlValue> request;
};

// What the store guards: the record of the latest operation, the control cell of the latest
// published operation (none before the first), and the operation planning now, if any. While one
// plans, the record describes that planning, and no task writes it.
struct DownloadStoreState {
    DownloadSnapshot record;
    std::shared_ptr<DownloadControl> control;
    std::optional<DownloadPlanning> planning;
    std::uint64_t plannings_begun = 0;
    // The measure of the progress report the record shows (0 before the operation's first).
    std::uint64_t progress_measured = 0;
};

// The end of one download task, marked once as the task's last act, which the next task waits on.
class DownloadTaskEnd {
public:
    // Whether the task has ended.
    bool load() const;
    // Marks the end and runs what waits for it, on this thread.
    void mark_ended();
    // Runs `then` once the task has ended: at once when it has, else when its end is marked.
    void when_ended(std::function<void()> then);

private:
    mutable std::mutex mutex_;
    bool ended_ = false;
    std::vector<std::function<void()>> waiting_;
};

// The order in which download tasks may work on the download folder: each task takes a turn when it
// starts and goes on only once the task before it has ended, so a new operation never writes the
// files of one that is still stopping.
class DownloadTaskTurns {
public:
    struct Turn {
        std::shared_ptr<DownloadTaskEnd> previous_ended;  // null for the first task
        std::shared_ptr<DownloadTaskEnd> ended;           // marked by the task as its last act
    };
    Turn take();
    // Whether every task that took a turn has ended (true before the first).
    bool all_ended();

private:
    std::mutex mutex_;
    std::shared_ptr<DownloadTaskEnd> latest_;
};

// The shared store of the download record. Its lock is held only to copy the record in or out or
// to change a few fields, never across I/O or an await. The sending lock is held across sending an
// event: the window only queues it; the headless driver writes a line to its output.
class DownloadStore {
public:
    DownloadSnapshot snapshot() const;

    // Runs `change` on the state under the lock and returns the record after it.
    template <class Change>
    DownloadSnapshot update(Change&& change) {
        std::lock_guard lock(mutex_);
        change(state_);
        return state_.record;
    }

    // Runs `change` under the lock and, when it returns true, sends the record after it as
    // "download-state". Changes sent this way reach the page in the order they were made, so
    // transfers finishing on several threads never make the record seem to go back.
    template <class Change>
    DownloadSnapshot update_and_send(AppHandle& app, Change&& change);

    DownloadTaskTurns task_turns;

private:
    mutable std::mutex mutex_;
    std::mutex send_mutex_;  // taken before mutex_; held across a change and its (queued) event
    DownloadStoreState state_;
};

DownloadSnapshot snapshot_download_state(const DownloadStore& store);

// Sends the record to the page as "download-state"; a failure to send is ignored by every caller.
bool emit_download_state(AppHandle& app, const DownloadSnapshot& record);

template <class Change>
DownloadSnapshot DownloadStore::update_and_send(AppHandle& app, Change&& change) {
    std::lock_guard sending(send_mutex_);
    bool changed = false;
    const DownloadSnapshot record = update([&](DownloadStoreState& s) { changed = change(s); });
    if (changed) emit_download_state(app, record);
    return record;
}

// Nothing while the cell says run; kind "paused" or "cancelled" (which only stop the task) otherwise.
Result<void> check_download_control(const DownloadControl& control);

// The body of `pause_download` and `cancel_download`: only an operation that is planning,
// downloading or paused can be paused or cancelled; a completed or failed one is left alone. A
// request during planning is kept, so the operation is published in that state.
Result<DownloadSnapshot> signal_download_operation(DownloadStore& store, AppHandle& app, DownloadControlValue value);

// The transitions of the record, one function each. Every one changes the record under the store's
// lock and sends it when it changed.

// What a start found: it began a new planning (`planning_id` names it), it took over the planning
// already in flight, clearing the pause or cancel pressed meanwhile, or it was refused because an
// operation plans or downloads.
struct DownloadStart {
    enum class Outcome : std::uint8_t { began, took_over, refused };
    Outcome outcome = Outcome::refused;
    DownloadSnapshot record;
    std::uint64_t planning_id = 0;
};
DownloadStart begin_download_planning(DownloadStore& store, AppHandle& app);

inline constexpr std::string_view kDownloadAlreadyActive = "A download operation is already active.";

// The start of a download operation: under `gate`, `others_idle` and then
// `begin_download_planning`. A refusal of the check is answered as it is; the record's own refusal
// (a download plans or downloads) is kind "state", "A download operation is already active.".
// Either refusal changes nothing and sends nothing.
[[nodiscard]] Result<DownloadStart> begin_download_operation(DownloadStore& store, AppHandle& app,
                                                             OperationGate& gate, const OperationCheck& others_idle);

// The planning `planning_id` failed: its record becomes failed with the message, unless the player
// paused or cancelled it meanwhile. A planning that is no longer the store's changes nothing.
DownloadSnapshot fail_download_planning(DownloadStore& store, AppHandle& app, std::uint64_t planning_id,
                                        std::string_view message);

// What the publishing step puts into the record.
struct PublishedDownload {
    std::string operation_id;
    std::string version;
    std::uint64_t files = 0;
    std::uint64_t total_bytes = 0;
    std::shared_ptr<DownloadControl> control;
    std::string install_root = {};
};

// The planning `planning_id` ends: the new operation replaces the record and the control cell. A
// pause or cancel pressed while it planned is kept: the operation is published in that state and its
// cell holds it, so its task is not started (only a published "downloading" record starts one).
DownloadSnapshot publish_download_operation(DownloadStore& store, AppHandle& app, std::uint64_t planning_id,
                                            const PublishedDownload& operation);

// The task's writes. Each applies only while the record is still the task's operation's and no new
// operation plans, so a task that is stopping never writes over a newer record.

// The three progress fields of one report, and the place of its measure among the task's reports
// (1 for the first). A report measured before the one the record shows changes nothing, so the
// records sent never go back.
struct DownloadProgressFields {
    std::uint64_t downloaded_bytes = 0;
    std::uint64_t speed_bytes_per_second = 0;
    std::optional<std::uint64_t> eta_seconds;
    std::uint64_t measured = 0;
};
void mark_download_progress(DownloadStore& store, AppHandle& app, std::string_view operation_id,
                            const DownloadProgressFields& fields);

// One more file is in place: counts it in `finished_files` and writes "currentFile" and the
// "Verified " sentence, whatever the state.
void mark_download_file_finished(DownloadStore& store, AppHandle& app, std::string_view operation_id,
                                 std::atomic<std::uint64_t>& finished_files, std::uint64_t files);

// The task ended with an error: failed, unless the player paused or cancelled it.
void mark_download_failed(DownloadStore& store, AppHandle& app, std::string_view operation_id,
                          std::string_view message);

// Every file is in place: completed, unless the cell says pause or cancel (read under the same lock
// that a pause or cancel holds while it writes the cell and the record, so the last command wins).
void mark_download_completed(DownloadStore& store, AppHandle& app, std::string_view operation_id,
                             const DownloadControl& control);

}  // namespace torvane
