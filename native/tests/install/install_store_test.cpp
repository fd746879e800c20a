/*
 * Tests begin_install_operation, which claims the install record in an InstallStore and announces
 * it through the app. A refused check leaves the record as it was and sends nothing. A passed
 * check stores the given snapshot and sends exactly one "install-state" event carrying its
 * serialized form. A record already in building, verifying or activating is refused with
 * kInstallActive before the check runs. Two begins racing under one OperationGate must see exactly
 * one claim.
 */
#include "install/install_store.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "support/gate_race.hpp"
#include "support/recording_app.hpp"

namespace torvane {
namespace {

using testing::RecordingApp;

// Both errors are compared by equality with what begin returns, so their kind and message text
// must match exactly.
const LauncherError kOtherBusy = launcher_error(ErrorKind::gameRunning, "the game is running");
const LauncherError kInstallActive = launcher_error(ErrorKind::state, "An installation operation is already active.");

// Equal ids give equal records, so the ids "a", "b", "first" and "second" are what show which
// begin wrote the store.
InstallSnapshot building(std::string_view operation_id) {
    InstallSnapshot started;
    started.operation_id = operation_id;
    started.state = InstallState::building;
    started.version = "1.2.0";
    started.total_files = 3;
    started.message = std::string(kInstallBuilding);
    return started;
}

struct InstallBegin : ::testing::Test {
    InstallStore store;
    RecordingApp app;
    OperationGate gate;
    int checks = 0;
    // Counts its calls so a test can tell whether begin ran the check at all; the comma expression
    // still returns success.
    OperationCheck passes = [this] { return ++checks, Result<void>{}; };
};

TEST_F(InstallBegin, ARefusedCheckClaimsNothingAndSendsNothing) {
    const auto before = store.snapshot();
    auto begun = begin_install_operation(store, app, gate, [] { return Result<void>(fail(kOtherBusy.kind, kOtherBusy.message)); },
                                         building("a"));
    EXPECT_EQ(begun.error(), kOtherBusy);
    EXPECT_EQ(store.snapshot(), before);
    EXPECT_TRUE(app.events().empty());
}

TEST_F(InstallBegin, APassedCheckClaimsTheRecordAndSendsIt) {
    auto begun = begin_install_operation(store, app, gate, passes, building("a"));
    ASSERT_TRUE(begun);
    EXPECT_EQ(*begun, building("a"));
    EXPECT_EQ(store.snapshot(), building("a"));
    const auto events = app.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, "install-state");
    EXPECT_EQ(events[0].second, serialize_install_snapshot(building("a")));
}

// The record's own refusal comes before the check of the others, as in the command's early checks.
TEST_F(InstallBegin, AnActiveInstallationIsRefusedBeforeTheOthersAreChecked) {
    for (const InstallState state : {InstallState::building, InstallState::verifying, InstallState::activating}) {
        SCOPED_TRACE(install_state_text(state));
        store.update([&](InstallSnapshot& record) {
            record = building("a");
            record.state = state;
        });
        const auto before = store.snapshot();
        app.clear_events();
        checks = 0;
        EXPECT_EQ(begin_install_operation(store, app, gate, passes, building("b")).error(), kInstallActive);
        EXPECT_EQ(checks, 0);
        EXPECT_EQ(store.snapshot(), before);
        EXPECT_TRUE(app.events().empty());
    }
    // Each successful begin sets the record back to building, so the update before every attempt
    // is what makes the record inactive again.
    for (const InstallState state : {InstallState::idle, InstallState::completed, InstallState::failed}) {
        SCOPED_TRACE(install_state_text(state));
        store.update([&](InstallSnapshot& record) { record.state = state; });
        EXPECT_TRUE(begin_install_operation(store, app, gate, passes, building("b")));
    }
}

TEST_F(InstallBegin, OfTwoBeginsRacingUnderOneGateExactlyOneClaims) {
    std::atomic<int> begun{0};
    // The id is chosen when a call reaches begin, so the expectations below need the earlier
    // caller to be the one that claims.
    auto race = testing::race_two_begins([&](const OperationCheck& check) {
        return begin_install_operation(store, app, gate, check, building(++begun == 1 ? "first" : "second"));
    });
    EXPECT_EQ(race.most_checks_at_once, 1);
    ASSERT_TRUE(race.first && race.second);
    ASSERT_TRUE(*race.first);
    EXPECT_EQ(race.second->error(), kInstallActive);
    EXPECT_EQ(store.snapshot(), building("first"));
    EXPECT_EQ(app.events().size(), 1u);
}

}  // namespace
}  // namespace torvane
