#pragma once

#include <cstdint>
#include <string>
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

}  // namespace torvane
