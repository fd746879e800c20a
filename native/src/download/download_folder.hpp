#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "platform/folder_lock.hpp"

namespace torvane {

// The names of a file's three entries in a version's download folder, from its lowercase SHA-256.
std::string download_part_name(std::string_view sha256);
std::string download_ready_name(std::string_view sha256);
std::string download_record_name(std::string_view sha256);

inline constexpr std::string_view kOtherLauncherDownloading = "Another Torvane launcher is downloading this version.";

// The one writer of a version's download folder: a download task holds this for as long as it
// works on the folder, so that two launchers never write, rename or remove the same files. Kind
// "operationActive" while another holder has it; kind "installation" when the folder cannot be
// opened or locked.
Result<platform::FolderLock> lock_download_folder(const std::filesystem::path& folder);

// Removes the ".ready" file and the resume record of each digest from the folder once the version
// they were fetched for is active: its files are in the version folder now and nothing reads these
// copies again. Nothing is removed while another launcher downloads into the folder, nor when the
// folder cannot be opened; a missing file is no error. `removed` is told after each removal.
void remove_installed_downloads(const std::filesystem::path& folder, const std::vector<std::string>& digests,
                                const std::function<void()>& removed);

}  // namespace torvane
