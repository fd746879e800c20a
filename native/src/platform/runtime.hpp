#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/dispatch.hpp>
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
    // task's own executor. (An awaitable always resumes on its own executor, so the work cannot
    // simply follow a post to the pool: it would run on a worker thread.)
    template <class Work>
    asio::awaitable<std::invoke_result_t<Work>> run_blocking(Work work) {
        using R = std::invoke_result_t<Work>;
        std::optional<R> result;
        std::exception_ptr thrown;
        co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
            [this, &work, &result, &thrown](auto handler) {
                asio::post(blocking_, [&work, &result, &thrown, handler = std::move(handler)]() mutable {
                    try {
                        result.emplace(work());
                    } catch (...) {
                        thrown = std::current_exception();
                    }
                    asio::dispatch(std::move(handler));
                });
            },
            asio::use_awaitable);
        if (thrown) std::rethrow_exception(thrown);
        co_return std::move(*result);
    }

private:
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> keep_running_;
    asio::thread_pool blocking_;
    std::vector<std::thread> workers_;
};

}  // namespace torvane::platform
