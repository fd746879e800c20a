/*
 * Spreads indexed work items over the calling thread and helpers posted to a pool. Each lane takes
 * the next index from one shared Pass under its mutex and runs the item unlocked; a false answer
 * or a throw stops the handing out, and the caller waits until no item runs.
 */
#include "patch/hash_lanes.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>

#include <asio/post.hpp>

namespace torvane {

namespace {

// Shared with the helpers, which may start only after the pass has ended: they then find nothing
// left to do and touch nothing but this.
struct Pass {
    std::mutex mutex;
    std::condition_variable finished;
    const std::function<bool(std::size_t)>* work = nullptr;
    std::size_t items = 0;
    std::size_t next = 0;
    std::size_t running = 0;
    bool stopped = false;
};

void run_lane(Pass& pass) {
    std::unique_lock lock(pass.mutex);
    while (!pass.stopped && pass.next < pass.items) {
        const std::size_t item = pass.next++;
        ++pass.running;
        lock.unlock();
        bool done = false;
        try {
            done = (*pass.work)(item);
        } catch (...) {
            done = false;
        }
        lock.lock();
        --pass.running;
        if (!done) pass.stopped = true;
    }
    if (pass.running == 0) pass.finished.notify_all();
}

}  // namespace

void run_in_lanes(HashLanes lanes, std::size_t items, const std::function<bool(std::size_t)>& work) {
    // Shared because a posted helper may start after this call has returned; it then finds the
    // pass stopped or used up.
    auto pass = std::make_shared<Pass>();
    pass->work = &work;
    pass->items = items;
    if (lanes.pool != nullptr) {
        // The caller is a lane too, so count 4 with 2 items posts one helper.
        for (unsigned helper = 1; helper < lanes.count && helper < items; ++helper)
            asio::post(*lanes.pool, [pass] { run_lane(*pass); });
    }
    run_lane(*pass);
    std::unique_lock lock(pass->mutex);
    pass->finished.wait(lock, [&] { return pass->running == 0; });
}

}  // namespace torvane
