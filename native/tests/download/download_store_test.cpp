/*
 * Tests the download store's record and its rules from outside, through the free functions that
 * signal, plan, publish and report. Each test builds its own DownloadStore and a RecordingApp that
 * keeps every event sent, drives the functions, and then compares store snapshots, the recorded
 * events and the control cells. The publish helper writes a running operation's record and cell
 * straight into the store, which lets the signal and report tests start from a chosen state
 * without going through planning. The begin tests also pass an OperationGate and a check callback,
 * and the last test covers DownloadTaskTurns, which chains each task to the end of the one before.
 */
#include "download/download_store.hpp"

#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "support/gate_race.hpp"
#include "support/recording_app.hpp"

namespace torvane {
namespace {

using testing::RecordingApp;

// The error a pause or cancel gets when the store has nothing to stop. The tests compare whole
// LauncherError values, so both the kind and the message must match.
const LauncherError kNoOperation = launcher_error(ErrorKind::state, "No download operation is active.");

// Puts the store into a state as a published operation would leave it.
std::shared_ptr<DownloadControl> publish(DownloadStore& store, DownloadState state) {
    // The cell starts at run and is returned so a test can watch what later signals write into the
    // same shared object a running task would hold.
    auto control = std::make_shared<DownloadControl>(DownloadControlValue::run);
    // The cell, the operation id, the state and the message are set in one update, so no snapshot
    // can show the record without its cell. The id is the one later checks look for.
    store.update([&](DownloadStoreState& s) {
        s.control = control;
        s.record.operation_id = "0123456789abcdef0123456789abcdef";
        s.record.state = state;
        s.record.message = "Downloading verified content.";
    });
    return control;
}

// A pause and then a cancel on one downloading operation. Each call returns the new record and
// writes its value into the cell that publish returned. check_download_control turns that value
// into an error of kind paused or cancelled, which a running task would stop on.
TEST(DownloadSignals, PauseAndCancelReachTheRunningTaskThroughItsCell) {
    DownloadStore store;
    RecordingApp app;
    auto control = publish(store, DownloadState::downloading);
    auto paused = signal_download_operation(store, app, DownloadControlValue::pause);
    ASSERT_TRUE(paused);
    EXPECT_EQ(paused->state, DownloadState::paused);
    EXPECT_EQ(paused->message, "Download paused. Partial files were retained.");
    // The store wrote into the cell object the helper handed out, not into a copy, so a task
    // holding the shared_ptr sees the pause.
    EXPECT_EQ(control->load(), DownloadControlValue::pause);
    EXPECT_EQ(check_download_control(*control).error(), launcher_error(ErrorKind::paused, "Download paused."));

    // Cancel is accepted from paused, because paused is still a stoppable state.
    auto cancelled = signal_download_operation(store, app, DownloadControlValue::cancel);
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(cancelled->state, DownloadState::cancelled);
    EXPECT_EQ(cancelled->message, "Download cancelled. Partial files were retained.");
    EXPECT_EQ(check_download_control(*control).error(), launcher_error(ErrorKind::cancelled, "Download cancelled."));

    // Each accepted signal sends one event; the second one is exactly the serialized cancelled
    // record.
    ASSERT_EQ(app.events().size(), 2u);
    EXPECT_EQ(app.events()[1].second, serialize_download_snapshot(*cancelled));
}

TEST(DownloadSignals, OnlyAnOperationInProgressCanBePausedOrCancelled) {
    struct Case { std::string_view name; DownloadState state; bool published; };
    const Case cases[] = {
        {"nothing published yet", DownloadState::idle, false},
        {"completed", DownloadState::completed, true},
        {"failed", DownloadState::failed, true},
        {"cancelled", DownloadState::cancelled, true},
    };
    // Each state in the table has no operation to stop. In the idle case no cell exists at all, so
    // only the record and the events can be checked.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DownloadStore store;
        RecordingApp app;
        std::shared_ptr<DownloadControl> control;
        if (c.published) control = publish(store, c.state);
        // A refused signal must leave the record equal to this snapshot, send no event and leave
        // any cell at run.
        const auto before = store.snapshot();
        EXPECT_EQ(signal_download_operation(store, app, DownloadControlValue::pause).error(), kNoOperation);
        EXPECT_EQ(store.snapshot(), before);
        EXPECT_TRUE(app.events().empty());
        if (control) {
            EXPECT_EQ(control->load(), DownloadControlValue::run);
        }
    }
}

// Before the first publish there is no cell, so a pause is kept as the planning's request. The
// record still shows paused at once, and the publishing step applies the request to the new cell.
TEST(DownloadSignals, APauseDuringPlanningIsKeptForThePublishingStep) {
    DownloadStore store;
    RecordingApp app;
    const DownloadStart start = begin_download_planning(store, app);
    ASSERT_EQ(start.outcome, DownloadStart::Outcome::began);
    auto paused = signal_download_operation(store, app, DownloadControlValue::pause);
    ASSERT_TRUE(paused);
    EXPECT_EQ(paused->state, DownloadState::paused);
    std::optional<DownloadControlValue> kept;
    // update is used here only to read the planning member, which snapshots do not show.
    store.update([&](DownloadStoreState& s) { kept = s.planning->request; });
    EXPECT_EQ(kept, DownloadControlValue::pause);
    // The very first planning has no cell yet; a cancel after the pause is still the player's word.
    auto cancelled = signal_download_operation(store, app, DownloadControlValue::cancel);
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(cancelled->state, DownloadState::cancelled);
}

// The player's commands during one planning, in order, and the record the publishing step leaves.
TEST(DownloadPlanning, ThePlayersLastCommandDecidesThePublishedRecord) {
    // The player's buttons. Any start after the first goes back to begin_download_planning, and
    // the others go to signal_download_operation.
    enum class Press : std::uint8_t { start, pause, cancel };
    struct Case {
        std::string_view name;
        std::vector<Press> presses;  // after the first start
        DownloadState published;
        DownloadControlValue cell;
    };
    // Trace of "pause, start, cancel": the pause makes the record paused and the request pause,
    // the start takes the planning over and shows planning again, and the cancel makes it
    // cancelled. Publishing then writes cancel into the new cell. "cancel, start" ends in
    // downloading because the later start replaces the cancel.
    const Case cases[] = {
        {"start alone", {}, DownloadState::downloading, DownloadControlValue::run},
        {"pause", {Press::pause}, DownloadState::paused, DownloadControlValue::pause},
        {"pause, start", {Press::pause, Press::start}, DownloadState::downloading, DownloadControlValue::run},
        {"pause, start, pause", {Press::pause, Press::start, Press::pause}, DownloadState::paused, DownloadControlValue::pause},
        {"cancel, start", {Press::cancel, Press::start}, DownloadState::downloading, DownloadControlValue::run},
        {"pause, start, cancel", {Press::pause, Press::start, Press::cancel}, DownloadState::cancelled,
         DownloadControlValue::cancel},
        {"start/pause four times, start",
         {Press::pause, Press::start, Press::pause, Press::start, Press::pause, Press::start, Press::pause, Press::start},
         DownloadState::downloading, DownloadControlValue::run},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DownloadStore store;
        RecordingApp app;
        // A fresh store has no record, so the first start always begins a planning, and its
        // planning id is the one publishing must present.
        const DownloadStart first = begin_download_planning(store, app);
        ASSERT_EQ(first.outcome, DownloadStart::Outcome::began);
        for (const Press press : c.presses) {
            if (press == Press::start) {
                // Taken over, never a second planning: the same planning answers with its record.
                const DownloadStart again = begin_download_planning(store, app);
                EXPECT_EQ(again.outcome, DownloadStart::Outcome::took_over);
                EXPECT_EQ(again.planning_id, first.planning_id);
                EXPECT_EQ(again.record.state, DownloadState::planning);
                EXPECT_EQ(again.record.message, "Building verified download plan.");
            } else {
                const auto value = press == Press::pause ? DownloadControlValue::pause : DownloadControlValue::cancel;
                EXPECT_TRUE(signal_download_operation(store, app, value));
            }
        }
        // Starting again while the record says planning is refused.
        if (store.snapshot().state == DownloadState::planning) {
            // Only a start given while the record shows paused or cancelled takes over. For
            // example, "start alone" and "pause, start" end here in planning, and a further start
            // is refused.
            EXPECT_EQ(begin_download_planning(store, app).outcome, DownloadStart::Outcome::refused);
        }
        auto control = std::make_shared<DownloadControl>(DownloadControlValue::run);
        // Published under the first planning's id, with a fresh cell at run. Publishing then sets
        // the cell and the record from the player's last command.
        const auto published = publish_download_operation(store, app, first.planning_id, {"0123456789abcdef0123456789abcdef", "2.0", 3, 300, control});
        EXPECT_EQ(published.state, c.published);
        // The cell takes the planning's last request, or stays at run when none is pending.
        EXPECT_EQ(control->load(), c.cell);
        EXPECT_EQ(published.operation_id, "0123456789abcdef0123456789abcdef");
        EXPECT_EQ(published.total_files, 3u);
        // A start after the publishing is a new planning again (or refused while downloading).
        const auto next = begin_download_planning(store, app).outcome;
        EXPECT_EQ(next, c.published == DownloadState::downloading ? DownloadStart::Outcome::refused
                                                                  : DownloadStart::Outcome::began);
    }
}

// A failure reported with another planning's id (here id + 1) changes nothing, and the record
// stays in planning.
TEST(DownloadPlanning, AFailedPlanningKeepsThePlayersPauseAndOnlyEndsItsOwnPlanning) {
    DownloadStore store;
    RecordingApp app;
    const DownloadStart start = begin_download_planning(store, app);
    EXPECT_EQ(fail_download_planning(store, app, start.planning_id + 1, "Download planning failed.").state,
              DownloadState::planning);
    ASSERT_TRUE(signal_download_operation(store, app, DownloadControlValue::pause));
    // The failure ends the planning, but the player's pause outranks it and the record stays
    // paused. That is why the next start begins a new planning instead of taking one over.
    EXPECT_EQ(fail_download_planning(store, app, start.planning_id, "Download planning failed.").state,
              DownloadState::paused);
    const DownloadStart again = begin_download_planning(store, app);
    EXPECT_EQ(again.outcome, DownloadStart::Outcome::began);
    // With no signal pending, the failure of its own planning makes the record failed and carries
    // the given message.
    const auto failed = fail_download_planning(store, app, again.planning_id, "Download planning failed.");
    EXPECT_EQ(failed.state, DownloadState::failed);
    EXPECT_EQ(failed.message, "Download planning failed.");
}

// Reports of one task reach the store in any order: one measured before the report the record
// shows changes nothing and sends nothing.
TEST(DownloadTaskWrites, AReportMeasuredBeforeTheOneShownChangesNothing) {
    DownloadStore store;
    RecordingApp app;
    publish(store, DownloadState::downloading);
    const std::string operation = store.snapshot().operation_id;
    // The 500-byte report is shown. The 400-byte report that follows counts as measured earlier
    // and is dropped with no event, while the 600-byte report applies and sends one event.
    mark_download_progress(store, app, operation, {500, 5, 9, 2});
    const auto shown = store.snapshot();
    const auto events = app.events().size();
    mark_download_progress(store, app, operation, {400, 4, 10, 1});
    EXPECT_EQ(store.snapshot(), shown);
    EXPECT_EQ(app.events().size(), events);
    mark_download_progress(store, app, operation, {600, 6, 8, 3});
    EXPECT_EQ(store.snapshot().downloaded_bytes, 600u);
    EXPECT_EQ(app.events().size(), events + 1);
}

// A task that is still stopping after a pause writes nothing while a new operation plans, and
// nothing into the newer operation's record once that is published.
TEST(DownloadTaskWrites, AStoppingTaskNeverWritesANewerRecord) {
    // The old operation is paused and a new planning has begun. Every kind of report under the old
    // id must leave the planning record untouched and send nothing.
    DownloadStore store;
    RecordingApp app;
    constexpr std::string_view kOld = "0123456789abcdef0123456789abcdef";
    auto old_control = publish(store, DownloadState::downloading);
    ASSERT_TRUE(signal_download_operation(store, app, DownloadControlValue::pause));
    const DownloadStart start = begin_download_planning(store, app);
    ASSERT_EQ(start.outcome, DownloadStart::Outcome::began);
    const auto planning = store.snapshot();
    const auto events = app.events().size();
    const DownloadProgressFields measure{999, 1, 1, 1};
    mark_download_progress(store, app, kOld, measure);
    std::atomic<std::uint64_t> finished{0};
    // The caller owns the finished counter; 3 is the file total the report would count against.
    mark_download_file_finished(store, app, kOld, finished, 3);
    mark_download_failed(store, app, kOld, "Download paused.");
    // A completion carries the cell to read, here a run value made on the spot, and is still
    // ignored because of the old id.
    mark_download_completed(store, app, kOld, DownloadControl(DownloadControlValue::run));
    EXPECT_EQ(store.snapshot(), planning);
    EXPECT_EQ(app.events().size(), events);

    auto control = std::make_shared<DownloadControl>(DownloadControlValue::run);
    const auto published =
        publish_download_operation(store, app, start.planning_id, {"fedcba9876543210fedcba9876543210", "2.0", 2, 20, control});
    // Once the new operation is published, the old id no longer matches, so the old task's
    // progress and completion are dropped. This holds even though its own cell reads pause.
    mark_download_progress(store, app, kOld, measure);
    mark_download_completed(store, app, kOld, *old_control);
    EXPECT_EQ(store.snapshot(), published);

    // The newer operation's own writes apply; a pause read under the store's lock stops completion.
    mark_download_progress(store, app, published.operation_id, measure);
    EXPECT_EQ(store.snapshot().downloaded_bytes, 999u);
    ASSERT_TRUE(signal_download_operation(store, app, DownloadControlValue::pause));
    // The new operation's completion sees pause in its cell and leaves the record paused.
    mark_download_completed(store, app, published.operation_id, *control);
    EXPECT_EQ(store.snapshot().state, DownloadState::paused);
}

TEST(DownloadTaskWrites, FilesFinishingOnSeveralThreadsAreEachCountedOnceAndInOrder) {
    // 8 threads × 50 files = 400 reports, all against one shared counter and one record.
    constexpr std::uint64_t kThreads = 8;
    constexpr std::uint64_t kFilesEach = 50;
    constexpr std::uint64_t kFiles = kThreads * kFilesEach;
    DownloadStore store;
    RecordingApp app;
    publish(store, DownloadState::downloading);
    std::atomic<std::uint64_t> finished{0};
    // The latch holds every thread until all 8 have arrived, so the reports overlap as much as
    // possible.
    std::latch start(kThreads);
    {
        // jthreads join when this block closes, so every report has finished before the events are
        // read.
        std::vector<std::jthread> lanes;
        for (std::uint64_t lane = 0; lane < kThreads; ++lane) {
            lanes.emplace_back([&] {
                start.arrive_and_wait();
                for (std::uint64_t file = 0; file < kFilesEach; ++file)
                    mark_download_file_finished(store, app, "0123456789abcdef0123456789abcdef", finished, kFiles);
            });
        }
    }
    const auto events = app.events();
    ASSERT_EQ(events.size(), kFiles);
    // The events must count 1, 2, … 400 in order, with no repeat or gap. So each increment of the
    // counter and its event are sent in the same order.
    for (std::uint64_t i = 0; i < kFiles; ++i) {
        const auto& payload = events[i].second;
        EXPECT_EQ(payload["currentFile"], i + 1);
        // The message's total comes from the kFiles argument, 400.
        EXPECT_EQ(payload["message"], "Verified " + std::to_string(i + 1) + " of 400 files.");
    }
    EXPECT_EQ(store.snapshot().current_file, kFiles);
}

TEST(DownloadFailure, LeavesAPausedOrCancelledRecordAlone) {
    // A planning paused or cancelled by the player and then failing keeps the player's record and
    // sends no event.
    for (auto value : {DownloadControlValue::pause, DownloadControlValue::cancel}) {
        DownloadStore store;
        RecordingApp app;
        const DownloadStart start = begin_download_planning(store, app);
        ASSERT_TRUE(signal_download_operation(store, app, value));
        const auto before = store.snapshot();
        const auto events = app.events().size();
        EXPECT_EQ(fail_download_planning(store, app, start.planning_id, "Download planning failed."), before);
        EXPECT_EQ(app.events().size(), events);
    }
    // Without a signal, the same failure makes the record failed and sends exactly one event.
    DownloadStore store;
    RecordingApp app;
    const DownloadStart start = begin_download_planning(store, app);
    const auto events = app.events().size();
    const auto failed = fail_download_planning(store, app, start.planning_id, "Download planning failed.");
    EXPECT_EQ(failed.state, DownloadState::failed);
    EXPECT_EQ(failed.message, "Download planning failed.");
    EXPECT_EQ(app.events().size(), events + 1);
}

TEST(DownloadStates, EachQuestionOfTheOtherOperationsHasOneAnswer) {
    struct Case { DownloadState state; bool running; bool stoppable; bool active; };
    // running holds for planning and downloading, stoppable for downloading and paused, and active
    // for all three. The four final states answer no to every question.
    constexpr Case kCases[] = {
        {DownloadState::idle, false, false, false},       {DownloadState::planning, true, false, true},
        {DownloadState::downloading, true, true, true},   {DownloadState::paused, false, true, true},
        {DownloadState::cancelled, false, false, false},  {DownloadState::completed, false, false, false},
        {DownloadState::failed, false, false, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(download_state_text(c.state));
        EXPECT_EQ(download_running(c.state), c.running);
        EXPECT_EQ(download_stoppable(c.state), c.stoppable);
        EXPECT_EQ(download_active(c.state), c.active);
        DownloadSnapshot record;
        record.state = c.state;
        record.version = "1.2.0";
        // download_completed_for is true only for a completed record whose version equals the
        // argument exactly. A different patch number or a trailing space does not match.
        EXPECT_EQ(download_completed_for(record, "1.2.0"), c.state == DownloadState::completed);
        EXPECT_FALSE(download_completed_for(record, "1.2.1"));
        EXPECT_FALSE(download_completed_for(record, "1.2.0 "));
    }
}

// kOtherBusy stands for the check callback's refusal when another operation holds the gate.
// kDownloadActive is the store's own refusal when a download record is already active.
const LauncherError kOtherBusy = launcher_error(ErrorKind::operationActive, "another operation is active");
const LauncherError kDownloadActive = launcher_error(ErrorKind::state, "A download operation is already active.");

TEST(DownloadBegin, ARefusedCheckClaimsNothingAndSendsNothing) {
    DownloadStore store;
    RecordingApp app;
    OperationGate gate;
    const auto before = store.snapshot();
    // The check fails, so begin returns its error unchanged and neither the record nor the events
    // change.
    auto begun = begin_download_operation(store, app, gate, [] { return Result<void>(fail(kOtherBusy.kind, kOtherBusy.message)); });
    EXPECT_EQ(begun.error(), kOtherBusy);
    EXPECT_EQ(store.snapshot(), before);
    EXPECT_TRUE(app.events().empty());
    // No planning was begun: the next start is the first planning.
    auto next = begin_download_operation(store, app, gate, [] { return Result<void>{}; });
    ASSERT_TRUE(next);
    EXPECT_EQ(next->planning_id, 1u);
}

TEST(DownloadBegin, APassedCheckClaimsThePlanningAndItsOwnRecordRefusesASecond) {
    DownloadStore store;
    RecordingApp app;
    OperationGate gate;
    int checks = 0;
    // The comma operator counts the call and then returns success.
    auto passes = [&] { return ++checks, Result<void>{}; };
    auto begun = begin_download_operation(store, app, gate, passes);
    ASSERT_TRUE(begun);
    EXPECT_EQ(begun->outcome, DownloadStart::Outcome::began);
    EXPECT_EQ(store.snapshot().state, DownloadState::planning);
    ASSERT_EQ(app.events().size(), 1u);
    EXPECT_EQ(app.events()[0].second, serialize_download_snapshot(store.snapshot()));

    const auto planning = store.snapshot();
    // The check ran and passed again (checks reaches 2), but the store's planning record refuses
    // the second begin without sending an event.
    EXPECT_EQ(begin_download_operation(store, app, gate, passes).error(), kDownloadActive);
    EXPECT_EQ(store.snapshot(), planning);
    EXPECT_EQ(app.events().size(), 1u);
    EXPECT_EQ(checks, 2);
}

TEST(DownloadBegin, OfTwoBeginsRacingUnderOneGateExactlyOneClaims) {
    DownloadStore store;
    RecordingApp app;
    OperationGate gate;
    // race_two_begins runs both begins at once and reports how many checks ran together. A count
    // of 1 shows the gate lets only one check run at a time.
    auto race = testing::race_two_begins(
        [&](const OperationCheck& check) { return begin_download_operation(store, app, gate, check); });
    EXPECT_EQ(race.most_checks_at_once, 1);
    ASSERT_TRUE(race.first && race.second);
    ASSERT_TRUE(*race.first);
    // The helper reports the claim under first. The other begin sees the planning record and gets
    // kDownloadActive, so only one event is sent.
    EXPECT_EQ((*race.first)->outcome, DownloadStart::Outcome::began);
    EXPECT_EQ(race.second->error(), kDownloadActive);
    EXPECT_EQ(app.events().size(), 1u);
}

TEST(DownloadTaskTurns, EachTaskWaitsForTheOneBefore) {
    // take hands each task the ended flag of the task before it plus a flag of its own. The first
    // task has no predecessor, so its previous_ended is null.
    DownloadTaskTurns turns;
    const auto first = turns.take();
    EXPECT_EQ(first.previous_ended, nullptr);
    const auto second = turns.take();
    // The second task's previous_ended is the same object as the first's ended, so mark_ended on
    // one is what load on the other reads.
    ASSERT_EQ(second.previous_ended, first.ended);
    EXPECT_FALSE(second.previous_ended->load());
    first.ended->mark_ended();
    EXPECT_TRUE(second.previous_ended->load());
}

}  // namespace
}  // namespace torvane
