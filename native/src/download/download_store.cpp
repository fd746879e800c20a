#include "download/download_store.hpp"

#include <array>

namespace torvane {

std::string_view download_state_text(DownloadState state) noexcept {
    constexpr std::array<std::string_view, 7> kTexts = {"idle",      "planning",  "downloading", "paused",
                                                        "cancelled", "completed", "failed"};
    return kTexts[static_cast<std::size_t>(state)];
}

json::Value serialize_download_snapshot(const DownloadSnapshot& record) {
    json::Value value;
    value["operationId"] = record.operation_id;
    value["state"] = download_state_text(record.state);
    value["version"] = record.version;
    value["currentFile"] = record.current_file;
    value["totalFiles"] = record.total_files;
    value["downloadedBytes"] = record.downloaded_bytes;
    value["totalBytes"] = record.total_bytes;
    value["speedBytesPerSecond"] = record.speed_bytes_per_second;
    value["etaSeconds"] = record.eta_seconds ? json::Value(*record.eta_seconds) : json::Value(nullptr);
    value["message"] = record.message;
    return value;
}

DownloadSnapshot DownloadStore::snapshot() const {
    std::lock_guard lock(mutex_);
    return record_;
}

DownloadSnapshot snapshot_download_state(const DownloadStore& store) { return store.snapshot(); }

}  // namespace torvane
