/*
 * Starts the worker threads on the io_context, which a work guard keeps busy, and shuts both sets
 * of threads down in order.
 */
#include "platform/runtime.hpp"

namespace torvane::platform {

Runtime::Runtime(unsigned worker_threads, unsigned blocking_threads)
    : keep_running_(asio::make_work_guard(io_)), blocking_(blocking_threads) {
    workers_.reserve(worker_threads);
    for (unsigned i = 0; i < worker_threads; ++i) workers_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() {
    // Dropping the guard and stopping io_ lets each worker's run() return, so the joins finish.
    keep_running_.reset();
    io_.stop();
    for (auto& worker : workers_) worker.join();
    blocking_.stop();
    blocking_.join();
}

}  // namespace torvane::platform
