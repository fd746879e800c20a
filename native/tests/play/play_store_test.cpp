/*
 * Checks begin_play_operation against a PlayStore, a RecordingApp that records every event it is
 * sent, and an OperationGate, with a caller-supplied OperationCheck that reports whether another
 * operation blocks Play. A refused check must leave the record and the event list untouched. A
 * passed check must replace the whole record with a fresh verifying one and send exactly one
 * play-state event. A play already under way is refused only after the check passes, and two
 * begins racing under one gate must produce a single claim.
 */
#include "play/play_store.hpp"

#include <gtest/gtest.h>

#include "support/gate_race.hpp"
#include "support/recording_app.hpp"

namespace torvane {
namespace {

using testing::RecordingApp;

// The refusal returned by the refusing check; tests compare the whole LauncherError, kind and
// message, with what begin_play_operation passes back.
const LauncherError kOtherBusy =
    launcher_error(ErrorKind::operationActive, "Wait for the active download or installation operation before Play.");
// What begin_play_operation itself returns when the record already shows a play under way.
const LauncherError kAlreadyRunning = launcher_error(ErrorKind::gameRunning, "Torvane is already starting or running.");

struct PlayBegin : ::testing::Test {
    PlayStore store;
    RecordingApp app;
    OperationGate gate;
    OperationCheck passes = [] { return Result<void>{}; };
    OperationCheck refuses = [] { return Result<void>(fail(kOtherBusy.kind, kOtherBusy.message)); };
};

TEST_F(PlayBegin, ARefusedCheckClaimsNothingAndSendsNothing) {
    // Taken before the call so that the whole snapshot, not just its state, can be compared
    // afterwards for being unchanged.
    const auto before = store.snapshot();
    EXPECT_EQ(begin_play_operation(store, app, gate, refuses, "a").error(), kOtherBusy);
    EXPECT_EQ(store.snapshot(), before);
    EXPECT_TRUE(app.events().empty());
}

TEST_F(PlayBegin, APassedCheckReplacesTheWholeRecordWithTheVerifyingOne) {
    store.update([](PlaySnapshot& record) {
        record.operation_id = "old";
        record.version = "1.0.0";
        record.state = PlayState::exited;
        record.exit_code = 3;
        record.message = "Torvane exited with code 3.";
    });
    // The old id, version, exit code and message must all be gone: the verifying record keeps only
    // the new id, state and message, and the single event carries that record as
    // serialize_play_snapshot writes it.
    auto begun = begin_play_operation(store, app, gate, passes, "new");
    ASSERT_TRUE(begun);
    PlaySnapshot verifying;
    verifying.operation_id = "new";
    verifying.state = PlayState::verifying;
    verifying.message = kPlayVerifying;
    EXPECT_EQ(*begun, verifying);
    EXPECT_EQ(store.snapshot(), verifying);
    const auto events = app.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, "play-state");
    EXPECT_EQ(events[0].second, serialize_play_snapshot(verifying));
}

// The check of the others comes first: a download may run beside the game, and Play then answers
// that it waits for the download.
TEST_F(PlayBegin, APlayUnderWayIsRefusedAfterTheOthersAreChecked) {
    // Each of these three states counts as a play under way, unlike exited, which the previous
    // test begins over.
    for (const PlayState state : {PlayState::verifying, PlayState::launching, PlayState::running}) {
        SCOPED_TRACE(play_state_text(state));
        store.update([&](PlaySnapshot& record) { record.state = state; });
        const auto before = store.snapshot();
        app.clear_events();
        // With the same record, the refusing check wins over the running play, which shows the
        // check is consulted before the play state is read.
        EXPECT_EQ(begin_play_operation(store, app, gate, refuses, "b").error(), kOtherBusy);
        EXPECT_EQ(begin_play_operation(store, app, gate, passes, "b").error(), kAlreadyRunning);
        EXPECT_EQ(store.snapshot(), before);
        EXPECT_TRUE(app.events().empty());
    }
}

TEST_F(PlayBegin, OfTwoBeginsRacingUnderOneGateExactlyOneClaims) {
    std::atomic<int> begun{0};
    auto race = testing::race_two_begins([&](const OperationCheck& check) {
        // The atomic counter gives the two calls distinct ids in the order they enter; the test
        // expects the call named first to claim, so the store ends with that id and one event.
        return begin_play_operation(store, app, gate, check, ++begun == 1 ? "first" : "second");
    });
    // Counts how many checks ran together; one means the gate let only a single check run at a
    // time.
    EXPECT_EQ(race.most_checks_at_once, 1);
    ASSERT_TRUE(race.first && race.second);
    ASSERT_TRUE(*race.first);
    EXPECT_EQ(race.second->error(), kAlreadyRunning);
    EXPECT_EQ(store.snapshot().operation_id, "first");
    EXPECT_EQ(app.events().size(), 1u);
}

}  // namespace
}  // namespace torvane
