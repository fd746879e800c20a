/*
 * Sets up one download operation and runs its task to the end, for the download tests. TaskHarness
 * owns a temporary target folder, a shared DownloadStore, a RecordingApp that collects events, the
 * transfer limits and a runtime. publish writes the operation into the store. start spawns
 * run_download_task with those pieces, and run waits for it and returns the store's snapshot.
 */
#pragma once

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "core/sha256.hpp"
#include "download/download_task.hpp"
#include "platform/files.hpp"
#include "support/recording_app.hpp"
#include "support/temp_folder.hpp"
#include "support/test_pki.hpp"

namespace torvane::testing {

inline constexpr std::string_view kOperation = "0123456789abcdef0123456789abcdef";

// Bytes that differ from file to file and from position to position.
inline std::string file_bytes(std::size_t size, char seed) {
    std::string bytes(size, '\0');
    // Each byte is (i*131 + seed*7) mod 251. With seed value 1 the first three bytes are 7, 138
    // and 18, and a different seed shifts every byte.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + static_cast<std::size_t>(seed) * 7) % 251);
    return bytes;
}

// The entry at `path` itself, a link not followed.
inline platform::FileStatus status_of(const std::filesystem::path& path) {
    auto info = platform::path_status(path, /*follow_last_link=*/false);
    EXPECT_TRUE(info) << path;
    // A missing entry is recorded as a test failure and answered with a default FileStatus, so the
    // caller can go on checking.
    return info.value_or(platform::FileStatus{});
}

inline DownloadItem item_for(const std::string& content, std::vector<std::string> sources) {
    return {sha256_hex(content), std::move(sources), content.size()};
}

// One download operation as the start command would publish it, and its task run to its end.
class TaskHarness {
public:
    explicit TaskHarness(const std::filesystem::path& ca_file) {
        std::filesystem::create_directories(folder);
        limits.ca_file = ca_file.string();
        limits.first_retry_wait = std::chrono::milliseconds(20);
        limits.stall_limit = std::chrono::milliseconds(500);
        publish();
    }

    // A new operation with its own id and a fresh control cell, in the downloading state.
    void publish(std::string id = std::string(kOperation), std::uint64_t total_files = 0, std::uint64_t total_bytes = 0) {
        operation_id = std::move(id);
        // start hands the task whatever control and operation_id hold at that moment, so a new
        // publish must come before start for a task to get the new operation.
        control = std::make_shared<DownloadControl>(DownloadControlValue::run);
        store->update([&](DownloadStoreState& s) {
            s.control = control;
            s.record.operation_id = operation_id;
            s.record.state = DownloadState::downloading;
            s.record.total_files = total_files;
            s.record.total_bytes = total_bytes;
            s.record.message = "Downloading verified content.";
        });
    }

    std::future<void> start(std::vector<DownloadItem> items, const std::string& base, std::uint32_t kbps = 0) {
        // Totals set by publish are overwritten here: items of 10 and 5 bytes give total_files 2
        // and total_bytes 15.
        std::uint64_t total = 0;
        for (const auto& item : items) total += item.size;
        store->update([&](DownloadStoreState& s) {
            s.record.total_files = items.size();
            s.record.total_bytes = total;
        });
        DownloadTaskInputs inputs{store, &app, operation_id, folder, std::move(items), control, base, kbps, limits};
        return asio::co_spawn(runtime.io(), run_download_task(runtime, std::move(inputs)), asio::use_future);
    }

    DownloadSnapshot run(std::vector<DownloadItem> items, const std::string& base, std::uint32_t kbps = 0) {
        auto done = start(std::move(items), base, kbps);
        // run never calls get, so an exception from the task is not rethrown here. A timeout fails
        // the expectation, and the snapshot is taken anyway.
        EXPECT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        return store->snapshot();
    }

    std::vector<json::Value> events() {
        std::vector<json::Value> payloads;
        for (const auto& [name, payload] : app.events()) {
            // Every recorded event must be a download-state event, and payloads keep the order the
            // app recorded them in.
            EXPECT_EQ(name, "download-state");
            payloads.push_back(payload);
        }
        return payloads;
    }

    // symlink_status makes a dangling link, or any other entry, count as present without following
    // it.
    bool has(const std::string& name) const { return std::filesystem::exists(std::filesystem::symlink_status(folder / name)); }

    TempFolder temp;
    std::filesystem::path folder = temp / "downloads" / "1.4.2";
    std::shared_ptr<DownloadStore> store = std::make_shared<DownloadStore>();
    RecordingApp app;
    std::string operation_id;
    std::shared_ptr<DownloadControl> control;
    DownloadTransferLimits limits;
    platform::Runtime runtime{2, 4};  // last, so it stops before what its tasks use goes
};

}  // namespace torvane::testing
