#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/strict_json.hpp"

namespace torvane {

enum class DownloadState : std::uint8_t { idle, planning, downloading, paused, cancelled, completed, failed };

std::string_view download_state_text(DownloadState state) noexcept;

inline constexpr std::string_view kNoDownloadActive = "No download is active.";

// The record of the latest download operation, copied out for every reader and every event.
struct DownloadSnapshot {
    std::string operation_id;
    DownloadState state = DownloadState::idle;
    std::string version;
    std::uint64_t current_file = 0;  // files finished, not a file name
    std::uint64_t total_files = 0;
    std::uint64_t downloaded_bytes = 0;
    std::uint64_t total_bytes = 0;
    std::uint64_t speed_bytes_per_second = 0;
    std::optional<std::uint64_t> eta_seconds;
    std::string message{kNoDownloadActive};

    friend bool operator==(const DownloadSnapshot&, const DownloadSnapshot&) = default;
};

// The one JSON form of the record: the reply of the download commands and the "download-state" payload.
json::Value serialize_download_snapshot(const DownloadSnapshot& record);

enum class DownloadControlValue : std::uint8_t { run, pause, cancel };

// The control cell of one operation, shared with its task and read without the store's lock.
using DownloadControl = std::atomic<DownloadControlValue>;

// The shared store of the download record and the latest operation's control cell. The lock is
// held only to copy the record in or out or to change a few fields.
class DownloadStore {
public:
    DownloadSnapshot snapshot() const;

    // Runs `change` on the record (and the control cell) under the lock and returns the record after it.
    template <class Change>
    DownloadSnapshot update(Change&& change) {
        std::lock_guard lock(mutex_);
        change(record_, control_);
        return record_;
    }

private:
    mutable std::mutex mutex_;
    DownloadSnapshot record_;
    std::shared_ptr<DownloadControl> control_;
};

DownloadSnapshot snapshot_download_state(const DownloadStore& store);

}  // namespace torvane
