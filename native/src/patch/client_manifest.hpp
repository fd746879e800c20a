#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace torvane {

// One game file of a release, in the planning form.
struct ClientFileEntry {
    std::string path;    // inside a version folder
    std::string url;     // relative address under the channel's base address
    std::uint64_t size = 0;
    std::string sha256;  // 64 hexadecimal digits, either letter case
    std::vector<std::string> mirrors;

    friend bool operator==(const ClientFileEntry&, const ClientFileEntry&) = default;
};

// The game files of one release, in the planning form.
struct ClientFileManifest {
    std::string version;
    std::string basePath;
    std::uint64_t totalSize = 0;
    std::vector<ClientFileEntry> files;

    friend bool operator==(const ClientFileManifest&, const ClientFileManifest&) = default;
};

}  // namespace torvane
