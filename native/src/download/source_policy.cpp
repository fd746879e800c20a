/*
 * Runs the retry loop for one file over its ordered sources and leaves every side effect to the
 * injected SourceSteps. Each attempt goes in this order: checkpoint, back-off, forming the
 * address, the request, then either finalize or discard. The most recent error that was not a stop
 * is carried forward and becomes the final failure.
 */
#include "download/source_policy.hpp"

#include "download/download_address.hpp"

namespace torvane {

namespace {

constexpr std::string_view kChecksumFailed = "Downloaded file failed SHA-256 verification.";
constexpr std::string_view kAllSourcesFailed = "All approved download sources failed.";

bool is_stop(const LauncherError& error) {
    return error.kind == ErrorKind::paused || error.kind == ErrorKind::cancelled;
}

}  // namespace

std::chrono::milliseconds wait_before_attempt(int attempt, std::chrono::milliseconds first_retry_wait) {
    // Attempt 0 waits nothing, attempt 1 waits first_retry_wait, and any later attempt waits
    // double that. For example, 500 ms gives 0, 500 and 1000 ms for the three attempts.
    if (attempt == 0) return std::chrono::milliseconds::zero();
    return first_retry_wait * (attempt == 1 ? 1 : 2);
}

asio::awaitable<Result<void>> fetch_from_sources(const DownloadItem& item, std::string_view base_address,
                                                 std::chrono::milliseconds first_retry_wait, const SourceSteps& steps) {
    // This stays the result only when item.sources is empty. Otherwise every attempt either
    // returns or overwrites it.
    LauncherError last = launcher_error(ErrorKind::network, kAllSourcesFailed);
    for (const auto& source : item.sources) {
        for (int attempt = 0; attempt < kAttemptsPerSource; ++attempt) {
            // The check comes before the back-off, so a pause or cancel is answered without first
            // sitting out a wait.
            if (auto stop = steps.checkpoint(); !stop) co_return stop;
            if (attempt > 0) co_await steps.wait(wait_before_attempt(attempt, first_retry_wait));
            const auto address = download_source_url(base_address, source);
            if (!address) {
                last = launcher_error(ErrorKind::network, kDownloadSourceUnavailable);
                continue;
            }
            auto fetched = co_await steps.attempt(*address);
            if (!fetched) {
                // Pause and cancel are not source failures: they end the file at once instead of
                // moving on to the next attempt.
                if (is_stop(fetched.error())) co_return std::unexpected(fetched.error());
                last = fetched.error();
                continue;
            }
            if (*fetched == DownloadedFileCheck::verified) co_return co_await steps.finalize();
            // A whole file with the wrong digest cannot be resumed, so its part is removed and the
            // next attempt starts from nothing.
            co_await steps.discard_part();
            last = launcher_error(ErrorKind::checksum, kChecksumFailed);
        }
    }
    co_return std::unexpected(last);
}

}  // namespace torvane
