/*
 * Computes speed and ETA for a download task, keeps per-file byte counts shared by its concurrent
 * transfers, throttles progress reports and paces pieces to a bandwidth limit.
 * DownloadProgress::record moves running sums under its own mutex, and record_download_progress
 * turns them into figures for the store. BandwidthLimiter hands out back-to-back time slots, and
 * wait_for_bandwidth sleeps on a steady timer until a piece's slot begins.
 */
#include "download/progress.hpp"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <cmath>
#include <limits>

namespace torvane {

namespace {

constexpr std::chrono::milliseconds kReportInterval{100};
constexpr std::chrono::milliseconds kFirstReportHeadStart{200};

std::uint64_t saturating_u64(double value) {
    if (!(value > 0)) return 0;  // negative or not a number
    // The literal is 2^64, the first value outside the uint64 range; converting such a double
    // would be undefined, so the result saturates instead.
    if (value >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(value);
}

}  // namespace

ProgressFigures progress_figures(std::uint64_t present, std::uint64_t fetched, std::uint64_t total,
                                 std::chrono::nanoseconds elapsed) {
    ProgressFigures figures;
    const double seconds = static_cast<double>(elapsed.count()) / 1e9;
    // Below a quarter second the speed stays 0, which also leaves the ETA empty.
    if (seconds >= 0.25) figures.speed_bytes_per_second = saturating_u64(static_cast<double>(fetched) / seconds);
    if (figures.speed_bytes_per_second > 0 && present < total) {
        const std::uint64_t left = total - present;
        const std::uint64_t rate = figures.speed_bytes_per_second;
        // Ceiling division: with 400 bytes left at 250 B/s, the quotient 1 has a remainder, so the
        // ETA is 2 seconds.
        figures.eta_seconds = left / rate + (left % rate != 0 ? 1 : 0);
    }
    return figures;
}

DownloadProgress::DownloadProgress(std::uint64_t total, SteadyClock clock)
    : total_(total), clock_(std::move(clock)), started_(clock_()) {}

ProgressSums DownloadProgress::record(const std::string& digest, std::uint64_t bytes) {
    std::lock_guard lock(mutex_);
    auto [entry, first] = present_per_file_.try_emplace(digest, bytes);
    std::uint64_t& present = entry->second;
    if (first) {
        sums_.present += bytes;
    } else {
        // Only growth counts as fetched. A file that shrinks from 300 back to 0 lowers present by
        // 300 and leaves fetched unchanged.
        if (bytes > present) sums_.fetched += bytes - present;
        sums_.present = sums_.present - present + bytes;
        present = bytes;
    }
    ++sums_.measured;
    return sums_;
}

void record_download_progress(DownloadStore& store, AppHandle& app, DownloadProgress& progress,
                              const std::string& digest, std::uint64_t bytes, std::string_view operation_id) {
    const ProgressSums sums = progress.record(digest, bytes);
    const ProgressFigures figures = progress_figures(sums.present, sums.fetched, progress.total(), progress.elapsed());
    mark_download_progress(store, app, operation_id,
                           DownloadProgressFields{sums.present, figures.speed_bytes_per_second, figures.eta_seconds,
                                                  sums.measured});
}

ReportThrottle::ReportThrottle(SteadyClock clock)
    : clock_(std::move(clock)), last_report_(clock_() - kFirstReportHeadStart) {}

bool ReportThrottle::should_report(std::uint64_t length, std::uint64_t declared_size) {
    const auto now = clock_();
    // A file at or beyond its declared size reports even within the interval.
    if (now - last_report_ < kReportInterval && length < declared_size) return false;
    last_report_ = now;
    return true;
}

BandwidthLimiter::BandwidthLimiter(std::uint64_t bytes_per_second, SteadyClock clock)
    : rate_(bytes_per_second), clock_(std::move(clock)), next_free_(clock_()) {}

std::chrono::nanoseconds BandwidthLimiter::reserve(std::uint64_t piece_length) {
    if (rate_ == 0) return {};  // no limit
    std::lock_guard lock(mutex_);
    const auto now = clock_();
    // Taking the later of now and next_free_ discards idle time. At 1000 B/s, a 500-byte piece
    // reaching an idle limiter waits 0 and pushes the next slot 0.5 s ahead.
    const auto slot_start = std::max(now, next_free_);
    const double seconds = static_cast<double>(piece_length) / static_cast<double>(rate_);
    next_free_ = slot_start + std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds));
    return slot_start - now;
}

asio::awaitable<void> wait_for_bandwidth(BandwidthLimiter& limiter, std::uint64_t piece_length) {
    const auto delay = limiter.reserve(piece_length);
    if (delay <= std::chrono::nanoseconds::zero()) co_return;
    asio::steady_timer timer(co_await asio::this_coro::executor, delay);
    co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace torvane
