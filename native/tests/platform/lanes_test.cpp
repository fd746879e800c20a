/*
 * Tests run_in_lanes and file_pass_lanes. run_in_lanes runs items 0 to n-1 on the caller and on
 * helper lanes posted to an asio pool. The LanePass fixture counts each item's runs in atomic
 * counters and makes chosen items fail with the message "item N"; answer turns a result into that
 * message, or an empty string on success. The tests pin the outcome: with no failure each item
 * runs once; the answer is the lowest failing item in list order, whichever failure ends first and
 * whatever order items are handed out in; a throw counts in its place; the pass still finishes
 * when the pool is busy. A last test checks that file_pass_lanes follows the process's processor
 * affinity.
 */
#include "platform/lanes.hpp"

#include <sched.h>

#include <asio/post.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/poll.hpp"

namespace torvane::platform {
namespace {

// Forty items, many more than any case's lanes, so each lane takes several.
constexpr std::size_t kItems = 40;

// A pass over `kItems` items that counts how often each item ran and fails the chosen ones, each
// with a message naming it.
class LanePass : public ::testing::Test {
protected:
    // The counters are atomic because the lambda runs on pool threads as well as on the caller.
    Result<void> run(Lanes lanes, const std::set<std::size_t>& failing) {
        return run_in_lanes(lanes, kItems, [&](std::size_t n) -> Result<void> {
            ++runs[n];
            if (failing.contains(n)) return failure_of(n);
            return {};
        });
    }

    static std::unexpected<LauncherError> failure_of(std::size_t n) {
        return fail(ErrorKind::checksum, "item " + std::to_string(n));
    }

    // Success is the empty string, so each test compares one string for success and failure alike.
    static std::string answer(const Result<void>& result) { return result ? "" : result.error().message; }

    // Three threads, so the twelve-lane case asks for more lanes than the pool can run at once.
    asio::thread_pool pool{3};
    std::array<std::atomic<int>, kItems> runs{};
};

TEST_F(LanePass, WithoutAFailureEveryItemRunsOnce) {
    struct Case { std::string_view name; bool pooled; unsigned count; };
    const Case cases[] = {
        {"the caller alone", false, 4},
        {"one lane of the pool", true, 1},
        {"four lanes", true, 4},
        {"more lanes than the pool has threads", true, 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (auto& count : runs) count = 0;
        // A null pool means the caller runs every item alone, whatever the lane count.
        EXPECT_EQ(answer(run({c.pooled ? &pool : nullptr, c.count}, {})), "");
        for (std::size_t n = 0; n < kItems; ++n) EXPECT_EQ(runs[n], 1) << "item " << n;
    }
}

TEST_F(LanePass, NoItemsIsASuccessThatRunsNothing) {
    bool ran = false;
    // The comma expression marks the item as run and returns success in one statement.
    auto result = run_in_lanes({&pool, 4}, 0, [&](std::size_t) -> Result<void> { return ran = true, Result<void>{}; });
    EXPECT_TRUE(result);
    EXPECT_FALSE(ran);
}

TEST_F(LanePass, TheAnswerIsTheFirstFailureInListOrder) {
    struct Case { std::string_view name; std::set<std::size_t> failing; std::size_t first; };
    const Case cases[] = {
        {"the first item", {0}, 0},
        {"a middle item", {20}, 20},
        {"the last item", {kItems - 1}, kItems - 1},
        {"several: the lowest wins", {30, 5, 17}, 5},
        {"two neighbours", {12, 11}, 11},
        {"every item", {}, 0},
    };
    for (const bool pooled : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (pooled ? " on four lanes" : " on the caller alone"));
            std::set<std::size_t> failing = c.failing;
            // An empty set in the table stands for every item failing, with item 0 the expected
            // answer.
            if (failing.empty())
                for (std::size_t n = 0; n < kItems; ++n) failing.insert(n);
            for (auto& count : runs) count = 0;
            EXPECT_EQ(answer(run({pooled ? &pool : nullptr, 4}, failing)), "item " + std::to_string(c.first));
            // Every item before the answered one ran; none ran twice; alone, none after it started.
            for (std::size_t n = 0; n < kItems; ++n) {
                // Items after the answer may already have started on another lane before the
                // failure was seen, so with a pool they may run at most once.
                if (n <= c.first) {
                    EXPECT_EQ(runs[n], 1) << "item " << n;
                } else if (pooled) {
                    EXPECT_LE(runs[n], 1) << "item " << n;
                } else {
                    EXPECT_EQ(runs[n], 0) << "item " << n;
                }
            }
        }
    }
}

TEST_F(LanePass, ALaterFailureThatEndsFirstDoesNotWin) {
    // Item 0 is held until item 3 has failed on another lane, then fails itself.
    std::atomic<bool> third_failed = false;
    bool held_until_then = false;
    auto result = run_in_lanes({&pool, 4}, kItems, [&](std::size_t n) -> Result<void> {
        ++runs[n];
        if (n == 0) {
            // Item 0 waits here until item 3's failure is in, so the later item's failure is
            // recorded first.
            held_until_then = testing::eventually([&] { return third_failed.load(); });
            return failure_of(0);
        }
        if (n == 3) {
            third_failed = true;
            return failure_of(3);
        }
        return {};
    });
    EXPECT_TRUE(held_until_then);
    EXPECT_EQ(answer(result), "item 0");
    // Items 1 and 2 must have been handed out before item 3, which had to run for item 0 to be
    // released.
    for (std::size_t n = 0; n <= 3; ++n) EXPECT_EQ(runs[n], 1) << "item " << n;
}

TEST_F(LanePass, AnEarlierFailureThatEndsFirstStillWins) {
    // Two lanes: the caller and the one thread of `single`, held until the caller has begun, so
    // that item 1 runs on the pool's lane while the caller goes on to item 2. Item 2 fails only
    // once a job posted behind that lane has run, that is once the lane has ended its pass and so
    // has recorded item 1's failure.
    std::promise<void> release;
    std::array<std::atomic<bool>, 3> started{};
    std::atomic<bool> lane_ended = false;
    asio::thread_pool single{1};
    // The pool's only thread is held by this job, so the helper lane posted for the pass queues
    // behind it until item 0 fulfils the promise.
    asio::post(single, [released = release.get_future()] { released.wait(); });
    bool overlapped = true;
    auto result = run_in_lanes({&single, 2}, kItems, [&](std::size_t n) -> Result<void> {
        ++runs[n];
        if (n < started.size()) started[n] = true;
        switch (n) {
            case 0:
                release.set_value();
                overlapped &= testing::eventually([&] { return started[1].load(); });
                return {};
            case 1:
                // Item 1 waits until the caller has moved on to item 2, so both items are in
                // flight together; if they never overlap it returns a different failure and the
                // answer check fails.
                if (!testing::eventually([&] { return started[2].load(); })) return fail(ErrorKind::state, "no overlap");
                return failure_of(1);
            case 2:
                // The one thread runs posted jobs one after another, so this job runs only after
                // the helper lane's job has returned.
                asio::post(single, [&] { lane_ended = true; });
                overlapped &= testing::eventually([&] { return lane_ended.load(); });
                return failure_of(2);
            default:
                return {};
        }
    });
    EXPECT_TRUE(overlapped);
    EXPECT_EQ(answer(result), "item 1");
    for (std::size_t n = 0; n <= 2; ++n) EXPECT_EQ(runs[n], 1) << "item " << n;
    // Waits for the pool's thread before the locals its jobs captured by reference go out of
    // scope.
    single.join();
}

TEST_F(LanePass, AGivenOrderIsTheOrderOfHandingOutAndNotOfTheAnswer) {
    std::vector<std::size_t> reversed(kItems);
    for (std::size_t n = 0; n < kItems; ++n) reversed[n] = kItems - 1 - n;
    struct Case { std::string_view name; std::set<std::size_t> failing; std::string_view answer; };
    const Case cases[] = {
        {"no failure", {}, ""},
        {"one failure: every item before it still runs", {20}, "item 20"},
        {"the later failure, handed out first, does not end the pass", {30, 5}, "item 5"},
        {"the first item, handed out last", {0}, "item 0"},
    };
    for (const bool pooled : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (pooled ? " on four lanes" : " on the caller alone"));
            for (auto& count : runs) count = 0;
            std::mutex mutex;
            std::vector<std::size_t> started;
            // The last argument is the order of handing out: here 39 down to 0.
            auto result = run_in_lanes(
                {pooled ? &pool : nullptr, 4}, kItems,
                [&](std::size_t n) -> Result<void> {
                    ++runs[n];
                    std::lock_guard lock(mutex);
                    started.push_back(n);
                    if (c.failing.contains(n)) return failure_of(n);
                    return {};
                },
                reversed);
            EXPECT_EQ(answer(result), c.answer);
            // The set is sorted, so begin() is the lowest failing item; with no failure it is
            // kItems, and every item must run once.
            const std::size_t first = c.failing.empty() ? kItems : *c.failing.begin();
            for (std::size_t n = 0; n < kItems; ++n) {
                if (n <= first) EXPECT_EQ(runs[n], 1) << "item " << n;
                else EXPECT_LE(runs[n], 1) << "item " << n;
            }
            // Alone, the caller takes the items exactly in the order given, leaving out those after
            // a failure.
            if (!pooled) {
                std::vector<std::size_t> expected;
                std::size_t failed = kItems;
                for (const std::size_t n : reversed) {
                    // Items after the lowest failure seen so far are skipped. For failing {30, 5}:
                    // 39 to 31 run, 30 fails, 29 to 5 still run because an earlier failure may lie
                    // among them, 5 fails, and 4 to 0 run.
                    if (n > failed) continue;
                    expected.push_back(n);
                    if (c.failing.contains(n)) failed = n;
                }
                EXPECT_EQ(started, expected);
            }
        }
    }
}

TEST_F(LanePass, AThrowingItemFailsInItsPlaceInTheOrder) {
    struct Case { std::string_view name; std::size_t failing; std::size_t throwing; std::string_view answer; };
    // A failing index of kItems means no item fails by returning an error.
    const Case cases[] = {
        {"a throw alone is rethrown", kItems, 4, "thrown by 4"},
        {"an earlier failure beats a later throw", 2, 6, "item 2"},
        {"an earlier throw beats a later failure", 6, 2, "thrown by 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string seen;
        // A throw that decides the answer escapes run_in_lanes and is caught here; otherwise the
        // answer comes back as a result.
        try {
            seen = answer(run_in_lanes({&pool, 4}, kItems, [&](std::size_t n) -> Result<void> {
                if (n == c.throwing) throw std::runtime_error("thrown by " + std::to_string(n));
                if (n == c.failing) return failure_of(n);
                return {};
            }));
        } catch (const std::runtime_error& thrown) {
            seen = thrown.what();
        }
        EXPECT_EQ(seen, c.answer);
    }
}

TEST_F(LanePass, ThePassFinishesOnTheCallerWhenEveryThreadOfThePoolIsBusy) {
    std::promise<void> release;
    std::atomic<bool> holding = false;
    // One thread, held by the job below until the promise is fulfilled, so every helper lane
    // posted for the pass waits.
    asio::thread_pool busy{1};
    asio::post(busy, [&, released = release.get_future()] {
        holding = true;
        released.wait();
    });
    // Makes sure the holding job has the thread before the pass begins.
    ASSERT_TRUE(testing::eventually([&] { return holding.load(); }));

    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<std::size_t> elsewhere = 0;
    auto result = run_in_lanes({&busy, 4}, kItems, [&](std::size_t n) -> Result<void> {
        ++runs[n];
        if (std::this_thread::get_id() != caller) ++elsewhere;
        return {};
    });
    EXPECT_TRUE(result);
    // No item ran off the caller's thread, so the caller finished the pass alone.
    EXPECT_EQ(elsewhere, 0u);
    for (std::size_t n = 0; n < kItems; ++n) EXPECT_EQ(runs[n], 1) << "item " << n;
    // The helpers posted for the pass start only now, find it ended and do nothing.
    release.set_value();
    busy.join();
    for (std::size_t n = 0; n < kItems; ++n) EXPECT_EQ(runs[n], 1) << "item " << n;
}

TEST(FilePassLanes, OneLanePerProcessorTheProcessMayUseWithinTheCap) {
    struct Case { std::string_view name; unsigned allowed; };
    const Case cases[] = {{"one processor", 1}, {"two processors", 2}, {"every processor", 0}};
    cpu_set_t all;
    ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
    // Counts the processors the test's thread may use.
    const unsigned machine = static_cast<unsigned>(CPU_COUNT(&all));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Skips cases that need more processors than this thread may use.
        if (c.allowed > machine) continue;
        // The affinity is a thread's own: a thread of its own keeps the test's untouched.
        unsigned lanes = 0;
        std::thread([&] {
            cpu_set_t some;
            CPU_ZERO(&some);
            unsigned kept = 0;
            // Keeps the first c.allowed processors of the original set; zero keeps them all.
            for (int cpu = 0; cpu < CPU_SETSIZE && (c.allowed == 0 || kept < c.allowed); ++cpu)
                if (CPU_ISSET(cpu, &all)) CPU_SET(cpu, &some), ++kept;
            // If the affinity cannot be set, lanes stays 0 and the check below fails.
            if (::sched_setaffinity(0, sizeof some, &some) == 0) lanes = file_pass_lanes();
        }).join();
        // Zero stands for every processor, which file_pass_lanes caps at kMaxFilePassLanes;
        // otherwise the answer is the number allowed.
        const unsigned expected = c.allowed == 0 ? std::min(machine, kMaxFilePassLanes) : c.allowed;
        EXPECT_EQ(lanes, expected);
    }
}

}  // namespace
}  // namespace torvane::platform
