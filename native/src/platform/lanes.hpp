#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <future>
#include <system_error>
#include <type_traits>

#include <asio/thread_pool.hpp>

#include "core/error.hpp"

namespace torvane::platform {

// The most files hashed, copied or checked at once in one pass. SHA-256 keeps one processor busy
// per file, so a pass gains with every processor until the memory (from the page cache) or the disk
// gives no more bytes: on the benchmark machine eight lanes still gained over four, and a machine
// with more processors reads no faster from one disk.
inline constexpr unsigned kMaxFilePassLanes = 8;

// The lanes of one pass over many files: one per processor this process may run on, at least one,
// at most `kMaxFilePassLanes`.
[[nodiscard]] unsigned file_pass_lanes() noexcept;

// Files transferred at once from the release host in one download.
inline constexpr std::size_t kDownloadLanes = 3;

// Where a pass over many items runs: the calling thread alone, or it together with helpers taken
// from a pool, `count` threads in all.
struct Lanes {
    asio::thread_pool* pool = nullptr;
    unsigned count = 1;
};

// Runs `work(0)` to `work(items - 1)` on the lanes and answers exactly as running them one after
// another would: success when every item succeeded, else the failure of the first item in list
// order that failed. Items are handed out in index order, or in `order` when it is given (each
// item once: a permutation of `0 .. items - 1`, say to keep the lanes off each other's locks). Once
// one fails, a lane starts only items before it in list order, and every item already started has
// finished when this returns, so every item before the answered one has run and succeeded. Items
// after it may have run too; each item runs at most once. An item that throws fails in its place
// in the order; when it is the answer, its exception is rethrown here. The calling thread is
// always one of the lanes, so the pass finishes even when every thread of the pool is busy, the
// caller's own included.
[[nodiscard]] Result<void> run_in_lanes(Lanes lanes, std::size_t items,
                                        const std::function<Result<void>(std::size_t)>& work,
                                        std::span<const std::size_t> order = {});

// Runs `work` beside the caller, on a thread of its own; where no thread can be started, it runs
// when its answer is asked for. Either way the answer is `work`'s.
template <class Work>
[[nodiscard]] std::future<std::invoke_result_t<Work>> run_beside(Work work) {
    try {
        return std::async(std::launch::async, work);
    } catch (const std::system_error&) {
        return std::async(std::launch::deferred, std::move(work));
    }
}

}  // namespace torvane::platform
