#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "core/error.hpp"
#include "download/download_files.hpp"
#include "patch/download_item.hpp"

namespace torvane {

// Said when a source gives no answer, or when its address cannot be formed.
inline constexpr std::string_view kDownloadSourceUnavailable = "Download source is unavailable.";

// Each source of a file is tried this many times before the next one.
inline constexpr int kAttemptsPerSource = 3;

// The back-off before attempt `attempt` (0 for the first) of one source: none before the first,
// `first_retry_wait` before the second and twice it before the third.
[[nodiscard]] std::chrono::milliseconds wait_before_attempt(int attempt, std::chrono::milliseconds first_retry_wait);

// The steps a file's source policy puts in order; the download task gives the real ones, its tests
// their own.
struct SourceSteps {
    // The control cell's word: a pause or cancel answers its error.
    std::function<Result<void>()> checkpoint;
    // The back-off before an attempt.
    std::function<asio::awaitable<void>(std::chrono::milliseconds)> wait;
    // One request of the address into the file's ".part": whether the whole file arrived with the
    // item's digest (`verified`) or another (`differs`). It checks the control cell itself as it goes.
    std::function<asio::awaitable<Result<DownloadedFileCheck>>(const std::string& address)> attempt;
    // The verified ".part" becomes the ".ready" and the file counts as finished.
    std::function<asio::awaitable<Result<void>>()> finalize;
    // Removes a whole-size ".part" with another digest, which no resumption could mend.
    std::function<asio::awaitable<void>()> discard_part;
};

// Brings one file in from its sources: each source in the item's order (the entry's address, then
// its mirrors), three attempts each, with the back-off before the second and third. The control
// cell is checked before each attempt, ahead of its back-off. A pause or cancel (at that check or
// inside an attempt) and a failed finalize end the file at once with their error; any other failed
// attempt, a source whose address is refused and a file with another digest are remembered as the
// last error and the next attempt follows. With every attempt spent the file fails with the last
// error, or with "All approved download sources failed." when the item has no source.
[[nodiscard]] asio::awaitable<Result<void>> fetch_from_sources(const DownloadItem& item, std::string_view base_address,
                                                               std::chrono::milliseconds first_retry_wait,
                                                               const SourceSteps& steps);

}  // namespace torvane
