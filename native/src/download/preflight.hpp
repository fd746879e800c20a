#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "patch/download_item.hpp"

// The checks a download start runs before it publishes an operation, each with the sentence the
// operation is marked failed with when it fails.
namespace torvane {

inline constexpr std::string_view kPlanningFailed = "Download planning failed.";
inline constexpr std::string_view kFolderNotCreated = "Download directory could not be created.";
inline constexpr std::string_view kPreflightFailed = "Download preflight failed.";

// The release version as the name of the operation's download folder: it must pass the manifest
// path rule (whose error is passed on) and then hold no "/" and be at most 100 bytes long.
Result<void> check_version_folder_name(std::string_view version);

// The sum of the items' sizes; kind "invalidManifest" when it does not fit 64 bits.
Result<std::uint64_t> total_download_size(const std::vector<DownloadItem>& items);

// Creates the folder and every missing parent; kind "installation" when that fails.
Result<void> create_download_folder(const std::filesystem::path& folder);

// The bytes the current user may still write on the volume that holds the folder
// (f_bavail * f_frsize); kind "disk" when they cannot be read.
Result<std::uint64_t> available_download_bytes(const std::filesystem::path& folder);

// Whether `total` bytes fit in `free`: kind "diskFull" with the shortfall and the free bytes.
Result<void> check_download_room(std::uint64_t total, std::uint64_t free);

// Creates ".write-probe-" and a new identifier in the folder as a new file, writes, flushes and
// deletes it: kind "writeDenied" when the folder cannot be written (a probe that was created but
// not written stays) or the probe cannot be deleted.
Result<void> probe_download_folder(const std::filesystem::path& folder);

// Free space, room and the write probe, in that order; the first failure is the result.
Result<void> run_download_preflight(const std::filesystem::path& folder, std::uint64_t total);

}  // namespace torvane
