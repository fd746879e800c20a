/*
 * Tests the progress arithmetic and pacing of downloads. progress_figures turns present, fetched
 * and total bytes plus elapsed time into a speed and a rounded-up estimate.
 * record_download_progress folds per-digest byte counts into a DownloadProgress, writes the sum
 * into the DownloadStore and sends a "download-state" event to the app. ReportThrottle spaces out
 * reports, and BandwidthLimiter hands out back-to-back time slots at a fixed rate. Where a clock
 * is accepted, a ManualClock is passed so elapsed times are exact. The threaded test checks that
 * concurrent reports never send a smaller total than an earlier one.
 */
#include "download/progress.hpp"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/runtime.hpp"
#include "support/recording_app.hpp"

namespace torvane {
namespace {

using namespace std::chrono_literals;

// A clock the test moves by hand.
struct ManualClock {
    std::chrono::steady_clock::time_point now{std::chrono::seconds(1000)};
    // The returned function captures this. The clock must therefore outlive every object given it,
    // and each change to now is seen by them at once.
    SteadyClock function() {
        return [this] { return now; };
    }
};

TEST(ProgressFigures, AverageOfTheFetchedBytesWithARoundedUpEstimate) {
    // present counts bytes on disk, including kept ones; fetched counts only bytes transferred
    // since the progress began.
    struct Case { std::string_view name; std::uint64_t present, fetched, total; std::chrono::nanoseconds elapsed; std::uint64_t speed; std::optional<std::uint64_t> eta; };
    // Below 250 ms, speed is 0 with no estimate. At 250 ms, 1,000,000 / 0.25 s = 4,000,000 B/s,
    // and the 2,000,000 left take 0.5 s, rounded up to 1. With 1,000,001 in 2 s, the rate
    // truncates to 500,000, and 1,999,999 / 500,000 = 3.999998 rounds up to 4. In the kept case,
    // speed uses fetched (500,000 in 1 s) while the estimate uses total minus present: 1,000,000 /
    // 500,000 = 2.
    const Case cases[] = {
        {"first quarter second", 1'000'000, 1'000'000, 3'000'000, 249'999'999ns, 0, std::nullopt},
        {"at a quarter second", 1'000'000, 1'000'000, 3'000'000, 250ms, 4'000'000, 1},
        {"a third after two seconds", 1'000'000, 1'000'000, 3'000'000, 2s, 500'000, 4},
        {"truncated rate, rounded-up estimate", 1'000'001, 1'000'001, 3'000'000, 2s, 500'000, 4},
        {"everything present", 3'000'000, 3'000'000, 3'000'000, 2s, 1'500'000, std::nullopt},
        {"nothing yet", 0, 0, 3'000'000, 2s, 0, std::nullopt},
        {"kept bytes are not fetched now", 2'000'000, 500'000, 3'000'000, 1s, 500'000, 2},
        {"only kept bytes so far", 2'000'000, 0, 3'000'000, 1s, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto figures = progress_figures(c.present, c.fetched, c.total, c.elapsed);
        EXPECT_EQ(figures.speed_bytes_per_second, c.speed);
        EXPECT_EQ(figures.eta_seconds, c.eta);
    }
}

TEST(DownloadProgressRecord, SumsFilesByDigestAndSendsTheRecord) {
    ManualClock clock;
    testing::RecordingApp app;
    DownloadStore store;
    DownloadProgress progress(3'000'000, clock.function());
    // Both files are reported at zero elapsed time, so these events carry speed 0 and a null
    // estimate, as checked below.
    record_download_progress(store, app, progress, "aa", 0, "");
    record_download_progress(store, app, progress, "bb", 0, "");
    clock.now += 2s;
    // After 2 s, 400,000 + 600,000 = 1,000,000 bytes; 1,000,000 / 2 s = 500,000 B/s, and the
    // 2,000,000 left give 4 s.
    record_download_progress(store, app, progress, "aa", 400'000, "");
    record_download_progress(store, app, progress, "bb", 600'000, "");
    record_download_progress(store, app, progress, "aa", 400'000, "");  // the same file again is not counted twice
    const auto record = store.snapshot();
    EXPECT_EQ(record.downloaded_bytes, 1'000'000u);
    EXPECT_EQ(record.speed_bytes_per_second, 500'000u);
    EXPECT_EQ(record.eta_seconds, 4u);
    EXPECT_EQ(record.state, DownloadState::idle);  // state and message are left alone
    // Each of the five calls sent one event, the repeated report included.
    ASSERT_EQ(app.events().size(), 5u);
    EXPECT_EQ(app.events()[0].first, "download-state");
    EXPECT_EQ(app.events()[0].second["speedBytesPerSecond"], 0);
    EXPECT_TRUE(app.events()[0].second["etaSeconds"].is_null());
    EXPECT_EQ(app.events()[4].second, serialize_download_snapshot(record));

    // A newer operation owns the record now: the old task's report changes nothing.
    store.update([](DownloadStoreState& s) { s.record.operation_id = "0123456789abcdef0123456789abcdef"; });
    // "cc" is a digest not seen before, so an accepted report would have raised the total.
    record_download_progress(store, app, progress, "cc", 1'000'000, "");
    EXPECT_EQ(store.snapshot().downloaded_bytes, 1'000'000u);
    EXPECT_EQ(app.events().size(), 5u);
}

TEST(DownloadProgressRecord, BytesKeptFromBeforeAResumeAreNotCountedAsFetched) {
    ManualClock clock;
    testing::RecordingApp app;
    DownloadStore store;
    DownloadProgress progress(4'000'000, clock.function());
    // A file verified earlier, and a partial one that resumes at 2 MB.
    record_download_progress(store, app, progress, "done", 1'000'000, "");
    record_download_progress(store, app, progress, "part", 2'000'000, "");
    clock.now += 1s;
    // The part grew by 500,000 in 1 s: present is 3,500,000, speed 500,000 B/s, and the 500,000
    // left take 1 s.
    record_download_progress(store, app, progress, "part", 2'500'000, "");
    auto record = store.snapshot();
    EXPECT_EQ(record.downloaded_bytes, 3'500'000u);
    EXPECT_EQ(record.speed_bytes_per_second, 500'000u);
    EXPECT_EQ(record.eta_seconds, 1u);
    // A transfer that starts its file over and grows it again counts only the growth.
    record_download_progress(store, app, progress, "part", 0, "");
    clock.now += 1s;
    record_download_progress(store, app, progress, "part", 1'500'000, "");
    record = store.snapshot();
    // 1,000,000 + 1,500,000 present. Fetched is 500,000 + 1,500,000 = 2,000,000 over 2 s, which
    // gives 1,000,000 B/s.
    EXPECT_EQ(record.downloaded_bytes, 2'500'000u);
    EXPECT_EQ(record.speed_bytes_per_second, 1'000'000u);
}

// Three transfers report at once, each file in small steps: every record sent shows at least the
// bytes of the one before, and the last shows them all.
TEST(DownloadProgressRecord, ConcurrentReportsNeverSendFewerBytesThanAnEarlierRecord) {
    testing::RecordingApp app;
    DownloadStore store;
    constexpr int kTransfers = 3;
    constexpr int kFiles = 200;
    constexpr std::uint64_t kSteps = 8;
    // 3 × 200 × 8 = 4,800 bytes. Each file ends at kSteps bytes, so all reports together reach
    // exactly the total.
    DownloadProgress progress(std::uint64_t{kTransfers} * kFiles * kSteps);
    std::vector<std::thread> transfers;
    for (int t = 0; t < kTransfers; ++t) {
        transfers.emplace_back([&, t] {
            for (int f = 0; f < kFiles; ++f) {
                // The digest is unique per transfer and file, so no two threads report the same
                // digest.
                const std::string digest = std::to_string(t) + "/" + std::to_string(f);
                for (std::uint64_t bytes = 0; bytes <= kSteps; ++bytes)
                    record_download_progress(store, app, progress, digest, bytes, "");
            }
        });
    }
    for (auto& transfer : transfers) transfer.join();
    std::uint64_t previous = 0;
    // Events are read in the order the app recorded them, which is the order they were sent.
    for (const auto& [name, record] : app.events()) {
        const auto bytes = record["downloadedBytes"].get<std::uint64_t>();
        ASSERT_GE(bytes, previous);
        previous = bytes;
    }
    EXPECT_EQ(store.snapshot().downloaded_bytes, progress.total());
}

TEST(ReportThrottle, FirstPieceAtOnceThenAtMostEveryHundredMilliseconds) {
    ManualClock clock;
    ReportThrottle throttle(clock.function());
    // The first report goes out at once.
    EXPECT_TRUE(throttle.should_report(10, 100));
    clock.now += 99ms;
    EXPECT_FALSE(throttle.should_report(20, 100));
    EXPECT_TRUE(throttle.should_report(100, 100));  // reaching the size always reports
    clock.now += 50ms;
    EXPECT_FALSE(throttle.should_report(100, 200));
    clock.now += 50ms;
    // 100 ms have now passed since the report forced by reaching the size. The interval counts
    // from the last report made, whatever its cause.
    EXPECT_TRUE(throttle.should_report(110, 200));
}

TEST(BandwidthLimiter, SlotsFollowOneAnotherAndIdleTimeIsNotSaved) {
    ManualClock clock;
    BandwidthLimiter limiter(5120 * 1024, clock.function());  // the setting 5120 kbps
    // The limiter takes bytes per second: 5120 × 1024 = 5,242,880.
    EXPECT_EQ(limiter.rate(), 5'242'880u);
    EXPECT_EQ(limiter.reserve(16'384), 0ns);
    // 16,384 / 5,242,880 s = 3.125 ms per piece.
    EXPECT_EQ(limiter.reserve(16'384), 3'125'000ns);  // waits for the first piece's 3.125 ms slot
    EXPECT_EQ(limiter.reserve(16'384), 6'250'000ns);
    clock.now += 1s;  // idle: the next piece goes at once, with no credit for the idle second
    EXPECT_EQ(limiter.reserve(16'384), 0ns);
    EXPECT_EQ(limiter.reserve(16'384), 3'125'000ns);
}

TEST(BandwidthLimiter, NoLimitNeverWaits) {
    // A rate of 0 means no limit.
    BandwidthLimiter limiter(0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(limiter.reserve(1 << 20), 0ns);
}

TEST(BandwidthLimiter, WaitingSleepsUntilTheSlotStarts) {
    platform::Runtime runtime(1, 1);
    BandwidthLimiter limiter(1'000'000);  // 1 MB/s: a 50 kB piece takes 50 ms
    auto wait_two = [&]() -> asio::awaitable<std::chrono::steady_clock::duration> {
        const auto start = std::chrono::steady_clock::now();
        // The first reservation starts at once; the second waits out the first 50 ms slot, so the
        // pair takes at least 50 ms.
        co_await wait_for_bandwidth(limiter, 50'000);
        co_await wait_for_bandwidth(limiter, 50'000);
        co_return std::chrono::steady_clock::now() - start;
    };
    // use_future lets get() block the test thread until the coroutine finishes on the runtime.
    const auto took = asio::co_spawn(runtime.io(), wait_two(), asio::use_future).get();
    EXPECT_GE(took, 50ms);
}

}  // namespace
}  // namespace torvane
