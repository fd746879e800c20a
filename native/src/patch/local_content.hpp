#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "patch/client_manifest.hpp"
#include "patch/download_item.hpp"
#include "platform/lanes.hpp"

namespace torvane {

// One file of a release in the form used for verification and installation.
struct PlannedClientFile {
    std::string path;    // normalized, letter case kept
    std::string sha256;  // lower case
    std::uint64_t size = 0;

    friend bool operator==(const PlannedClientFile&, const PlannedClientFile&) = default;
};

// The entry with its path normalized (the path rule's error is the result) and its digest lowered.
Result<PlannedClientFile> map_client_file(const ClientFileEntry& entry);

// The entries the local version folder does not hold with their listed size and SHA-256, in
// manifest order, each as a download: digest lowered, its address then its mirrors, its size. The
// same matching as the local inventory, so an entry is an item exactly when the inventory counts it
// as a download. The files are hashed on the given lanes. Changes nothing on disk. Blocking: run it
// on the blocking pool.
Result<std::vector<DownloadItem>> verify_local_content(const ClientFileManifest& manifest,
                                                       const std::optional<std::filesystem::path>& version_dir,
                                                       platform::Lanes lanes = {});

}  // namespace torvane
