#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include <asio/awaitable.hpp>

#include "core/app_handle.hpp"
#include "download/download_store.hpp"

namespace torvane {

// The monotonic clock of the download task; tests fix it.
using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

// Speed in whole bytes per second of the bytes fetched by the task so far (0 in its first quarter
// second), and the seconds left rounded up (none without a speed or once everything is present).
// Bytes kept from an earlier operation are present but were not fetched now.
struct ProgressFigures {
    std::uint64_t speed_bytes_per_second = 0;
    std::optional<std::uint64_t> eta_seconds;
};
ProgressFigures progress_figures(std::uint64_t present, std::uint64_t fetched, std::uint64_t total,
                                 std::chrono::nanoseconds elapsed);

// The bytes of all files, and those of them that this task fetched itself, as one report left them;
// `measured` numbers the reports of one task in the order their sums were taken.
struct ProgressSums {
    std::uint64_t present = 0;
    std::uint64_t fetched = 0;
    std::uint64_t measured = 0;
};

// The byte counts of one download task's files, shared by its concurrent transfers. The sums are
// running totals that each report moves by its own file's change, so a report costs the same at the
// first file and at the twenty-thousandth.
class DownloadProgress {
public:
    DownloadProgress(std::uint64_t total, SteadyClock clock = std::chrono::steady_clock::now);

    // Records the bytes present for one file (by digest; two items with one digest share an entry)
    // and returns the sums over all files. A file's first count is what it held when the task
    // reached it; only growth after that counts as fetched.
    ProgressSums record(const std::string& digest, std::uint64_t bytes);

    std::chrono::nanoseconds elapsed() const { return clock_() - started_; }
    std::uint64_t total() const noexcept { return total_; }
    std::atomic<std::uint64_t> finished_files{0};

private:
    std::mutex mutex_;  // guards the map and the sums; never held with the store's lock
    std::unordered_map<std::string, std::uint64_t> present_per_file_;
    ProgressSums sums_;
    std::uint64_t total_;
    SteadyClock clock_;
    std::chrono::steady_clock::time_point started_;
};

// Records one file's bytes and writes "downloadedBytes", "speedBytesPerSecond" and "etaSeconds" into
// the record, then sends it as "download-state". The sums are taken under the progress lock alone
// and written under the store's lock alone; a report whose sums are older than those the record
// already shows changes nothing, so the records sent never go back to an earlier sum.
// A record that no longer carries the task's operation id belongs to a newer operation and is left
// alone (nothing is sent).
void record_download_progress(DownloadStore& store, AppHandle& app, DownloadProgress& progress,
                              const std::string& digest, std::uint64_t bytes, std::string_view operation_id);

// Decides when a streaming transfer reports: its first piece at once, then at most every 100 ms,
// and always when the file reaches its declared size.
class ReportThrottle {
public:
    explicit ReportThrottle(SteadyClock clock = std::chrono::steady_clock::now);
    bool should_report(std::uint64_t length, std::uint64_t declared_size);

private:
    SteadyClock clock_;
    std::chrono::steady_clock::time_point last_report_;
};

// Paces the pieces of all of a task's transfers to the player's limit: each piece reserves the
// next free slot of length bytes / rate, and waits for its start. Idle time is not saved up.
class BandwidthLimiter {
public:
    BandwidthLimiter(std::uint64_t bytes_per_second, SteadyClock clock = std::chrono::steady_clock::now);

    // The delay before a piece of this length may be written (zero when its slot starts now).
    std::chrono::nanoseconds reserve(std::uint64_t piece_length);
    std::uint64_t rate() const noexcept { return rate_; }

private:
    std::mutex mutex_;  // held only to reserve a slot, never across a wait
    std::uint64_t rate_;
    SteadyClock clock_;
    std::chrono::steady_clock::time_point next_free_;
};

// Reserves the piece's slot and sleeps on the task's executor until it starts.
asio::awaitable<void> wait_for_bandwidth(BandwidthLimiter& limiter, std::uint64_t piece_length);

}  // namespace torvane
