#pragma once

#include <cstddef>
#include <functional>

#include <asio/thread_pool.hpp>

namespace torvane {

// Where a pass over many files runs: the calling thread alone, or it together with helpers taken
// from a pool, `count` threads in all.
struct HashLanes {
    asio::thread_pool* pool = nullptr;
    unsigned count = 1;
};

// Runs `work(0)` to `work(items - 1)` on the lanes. Items are handed out in index order; once one
// answers false no lane starts another, and every item already started has finished when this
// returns. So every item before the first failure has run, as one after another would have run
// them. The calling thread is always one of the lanes, so the pass finishes even when every
// thread of the pool is busy, the caller's own included. `work` must not throw; one that does
// counts as a failure of its item.
void run_in_lanes(HashLanes lanes, std::size_t items, const std::function<bool(std::size_t)>& work);

}  // namespace torvane
