#pragma once

#include <memory>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

namespace torvane::platform {

// The asynchronous runtime: an io_context run by a few worker threads for the asynchronous commands,
// timers and long-running tasks, and a pool of blocking threads for hashing, file scans and blocking
// transfers, which the tasks await. Both stop when the runtime goes.
class Runtime {
public:
    explicit Runtime(unsigned worker_threads = 4, unsigned blocking_threads = 8);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    asio::io_context& io() noexcept { return io_; }
    asio::thread_pool& blocking_pool() noexcept { return blocking_; }

    // Runs `work` on the blocking pool and resumes the awaiting task with its result on the
    // task's own executor.
    template <class Work>
    asio::awaitable<std::invoke_result_t<Work>> run_blocking(Work work) {
        using R = std::invoke_result_t<Work>;
        auto resume_on = co_await asio::this_coro::executor;
        co_await asio::post(blocking_.get_executor(), asio::use_awaitable);
        R result = work();
        co_await asio::post(resume_on, asio::use_awaitable);
        co_return result;
    }

private:
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> keep_running_;
    asio::thread_pool blocking_;
    std::vector<std::thread> workers_;
};

}  // namespace torvane::platform
