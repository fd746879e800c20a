/*
 * Checks Runtime::run_blocking from a coroutine spawned on runtime.io(): the work runs on a thread
 * other than the coroutine's, the coroutine resumes on its own thread afterwards, and an exception
 * thrown by the work is rethrown at the co_await.
 */
#include "platform/runtime.hpp"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace torvane::platform {
namespace {

TEST(Runtime, BlockingWorkRunsOnThePoolAndTheTaskResumesOnItsWorker) {
    Runtime runtime(1, 1);
    struct Threads { std::thread::id task, work, after; };
    auto observe = [&]() -> asio::awaitable<Threads> {
        Threads seen;
        seen.task = std::this_thread::get_id();
        seen.work = co_await runtime.run_blocking([] { return std::this_thread::get_id(); });
        seen.after = std::this_thread::get_id();
        co_return seen;
    };
    // use_future turns the spawned coroutine into a future, so get() blocks the test thread until
    // it completes.
    const Threads seen = asio::co_spawn(runtime.io(), observe(), asio::use_future).get();
    EXPECT_NE(seen.work, seen.task);  // a blocking call never holds a worker thread
    EXPECT_EQ(seen.after, seen.task);
}

TEST(Runtime, AnExceptionOfTheWorkReachesTheAwaitingTask) {
    Runtime runtime(1, 1);
    auto throwing = [&]() -> asio::awaitable<bool> {
        try {
            co_await runtime.run_blocking([]() -> int { throw std::runtime_error("lost"); });
        } catch (const std::runtime_error&) {
            co_return true;
        }
        // Reached only when the awaited work returned normally, which fails the test.
        co_return false;
    };
    EXPECT_TRUE(asio::co_spawn(runtime.io(), throwing(), asio::use_future).get());
}

}  // namespace
}  // namespace torvane::platform
