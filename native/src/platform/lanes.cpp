#include "platform/lanes.hpp"

#include <sched.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include <asio/post.hpp>

namespace torvane::platform {

namespace {

// Shared with the helpers, which may start only after the pass has ended: they then find nothing
// left to do and touch nothing but this.
struct Pass {
    std::mutex mutex;
    std::condition_variable finished;
    const std::function<Result<void>(std::size_t)>* work = nullptr;
    std::span<const std::size_t> order;  // empty: index order
    std::size_t items = 0;
    std::size_t next = 0;  // the place in the hand-out order of the next item to look at
    std::size_t running = 0;
    // The failed item lowest in the order so far (`items` while none has failed) and its failure:
    // the error it answered or the exception it threw.
    std::size_t failed = 0;
    Result<void> answer;
    std::exception_ptr thrown;

    bool stopped() const noexcept { return failed < items; }
};

void run_lane(Pass& pass) {
    std::unique_lock lock(pass.mutex);
    while (pass.next < pass.items && !(pass.stopped() && pass.order.empty())) {
        const std::size_t item = pass.order.empty() ? pass.next : pass.order[pass.next];
        ++pass.next;
        // After a failure only the items before it may still change the answer.
        if (item > pass.failed) continue;
        ++pass.running;
        lock.unlock();
        Result<void> done;
        std::exception_ptr thrown;
        try {
            done = (*pass.work)(item);
        } catch (...) {
            thrown = std::current_exception();
        }
        lock.lock();
        --pass.running;
        if ((thrown || !done) && item < pass.failed) {
            pass.failed = item;
            pass.answer = std::move(done);
            pass.thrown = std::move(thrown);
        }
    }
    if (pass.running == 0) pass.finished.notify_all();
}

}  // namespace

unsigned file_pass_lanes() noexcept {
    // The processors this process may run on (its affinity, as a container or `taskset` sets it),
    // else those the machine has.
    unsigned processors = 0;
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) processors = static_cast<unsigned>(CPU_COUNT(&allowed));
    if (processors == 0) processors = std::thread::hardware_concurrency();
    return std::clamp(processors, 1u, kMaxFilePassLanes);
}

Result<void> run_in_lanes(Lanes lanes, std::size_t items, const std::function<Result<void>(std::size_t)>& work,
                          std::span<const std::size_t> order) {
    auto pass = std::make_shared<Pass>();
    pass->work = &work;
    pass->order = order;
    pass->items = items;
    pass->failed = items;
    if (lanes.pool != nullptr) {
        for (unsigned helper = 1; helper < lanes.count && helper < items; ++helper)
            asio::post(*lanes.pool, [pass] { run_lane(*pass); });
    }
    run_lane(*pass);
    std::unique_lock lock(pass->mutex);
    pass->finished.wait(lock, [&] { return pass->running == 0; });
    // The answer leaves the shared state here, under the lock: a late helper may drop the last
    // reference to that state on its own thread, and must find no error or exception left to free.
    std::exception_ptr thrown = std::exchange(pass->thrown, nullptr);
    Result<void> answer = std::exchange(pass->answer, Result<void>{});
    lock.unlock();
    if (thrown) std::rethrow_exception(std::move(thrown));
    return answer;
}

}  // namespace torvane::platform
