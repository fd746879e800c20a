#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace torvane {

// One file to download: its lowercase SHA-256 (which also names its files in the download folder),
// its relative addresses under the release base address (the entry's address, then its mirrors) and
// its declared size.
struct DownloadItem {
    std::string sha256;
    std::vector<std::string> sources;
    std::uint64_t size = 0;

    friend bool operator==(const DownloadItem&, const DownloadItem&) = default;
};

// The name of a file's verified download in a version's download folder, from its lowercase
// SHA-256: what the download task finishes a file as and what the install task copies from.
inline std::string download_ready_name(std::string_view sha256) { return std::string(sha256) + ".ready"; }

}  // namespace torvane
