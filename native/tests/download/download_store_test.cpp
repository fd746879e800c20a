#include "download/download_store.hpp"

#include <gtest/gtest.h>

#include "support/recording_app.hpp"

namespace torvane {
namespace {

using testing::RecordingApp;

const LauncherError kNoOperation = launcher_error(ErrorKind::state, "No download operation is active.");

// Puts the store into a state as a published operation would leave it.
std::shared_ptr<DownloadControl> publish(DownloadStore& store, DownloadState state) {
    auto control = std::make_shared<DownloadControl>(DownloadControlValue::run);
    store.update([&](DownloadStoreState& s) {
        s.control = control;
        s.record.operation_id = "0123456789abcdef0123456789abcdef";
        s.record.state = state;
        s.record.message = "Downloading verified content.";
    });
    return control;
}

TEST(DownloadSignals, PauseAndCancelReachTheRunningTaskThroughItsCell) {
    DownloadStore store;
    RecordingApp app;
    auto control = publish(store, DownloadState::downloading);
    auto paused = signal_download_operation(app, store, DownloadControlValue::pause);
    ASSERT_TRUE(paused);
    EXPECT_EQ(paused->state, DownloadState::paused);
    EXPECT_EQ(paused->message, "Download paused. Partial files were retained.");
    EXPECT_EQ(control->load(), DownloadControlValue::pause);
    EXPECT_EQ(check_download_control(*control).error(), launcher_error(ErrorKind::paused, "Download paused."));

    auto cancelled = signal_download_operation(app, store, DownloadControlValue::cancel);
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(cancelled->state, DownloadState::cancelled);
    EXPECT_EQ(cancelled->message, "Download cancelled. Partial files were retained.");
    EXPECT_EQ(check_download_control(*control).error(), launcher_error(ErrorKind::cancelled, "Download cancelled."));

    ASSERT_EQ(app.events.size(), 2u);
    EXPECT_EQ(app.events[1].second, serialize_download_snapshot(*cancelled));
}

TEST(DownloadSignals, OnlyAnOperationInProgressCanBePausedOrCancelled) {
    struct Case { std::string_view name; DownloadState state; bool published; };
    const Case cases[] = {
        {"nothing published yet", DownloadState::idle, false},
        {"completed", DownloadState::completed, true},
        {"failed", DownloadState::failed, true},
        {"cancelled", DownloadState::cancelled, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DownloadStore store;
        RecordingApp app;
        std::shared_ptr<DownloadControl> control;
        if (c.published) control = publish(store, c.state);
        const auto before = store.snapshot();
        EXPECT_EQ(signal_download_operation(app, store, DownloadControlValue::pause).error(), kNoOperation);
        EXPECT_EQ(store.snapshot(), before);
        EXPECT_TRUE(app.events.empty());
        if (control) {
            EXPECT_EQ(control->load(), DownloadControlValue::run);
        }
    }
}

TEST(DownloadSignals, APauseDuringPlanningIsKeptForThePublishingStep) {
    DownloadStore store;
    RecordingApp app;
    store.update([](DownloadStoreState& s) { s.record.state = DownloadState::planning; });
    auto paused = signal_download_operation(app, store, DownloadControlValue::pause);
    ASSERT_TRUE(paused);
    EXPECT_EQ(paused->state, DownloadState::paused);
    std::optional<DownloadControlValue> kept;
    store.update([&](DownloadStoreState& s) { kept = s.request_while_planning; });
    EXPECT_EQ(kept, DownloadControlValue::pause);
}

TEST(DownloadFailure, LeavesAPausedOrCancelledRecordAlone) {
    for (auto state : {DownloadState::paused, DownloadState::cancelled}) {
        DownloadStore store;
        RecordingApp app;
        publish(store, state);
        const auto before = store.snapshot();
        EXPECT_EQ(fail_download_operation(app, store, "Download planning failed."), before);
        EXPECT_TRUE(app.events.empty());
    }
    DownloadStore store;
    RecordingApp app;
    publish(store, DownloadState::planning);
    const auto failed = fail_download_operation(app, store, "Download planning failed.");
    EXPECT_EQ(failed.state, DownloadState::failed);
    EXPECT_EQ(failed.message, "Download planning failed.");
    EXPECT_EQ(app.events.size(), 1u);
}

TEST(DownloadTaskTurns, EachTaskWaitsForTheOneBefore) {
    DownloadTaskTurns turns;
    const auto first = turns.take();
    EXPECT_EQ(first.previous_ended, nullptr);
    const auto second = turns.take();
    ASSERT_EQ(second.previous_ended, first.ended);
    EXPECT_FALSE(second.previous_ended->load());
    first.ended->store(true);
    EXPECT_TRUE(second.previous_ended->load());
}

}  // namespace
}  // namespace torvane
