#pragma once

#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "platform/unique_fd.hpp"

namespace torvane::platform {

// Opens a folder for use as the base of the functions below; with `follow_link` false the folder
// itself must not be a link.
[[nodiscard]] std::expected<UniqueFd, std::error_code> open_folder(const std::filesystem::path& folder, bool follow_link);

inline std::expected<UniqueFd, std::error_code> open_folder_nofollow(const std::filesystem::path& folder) {
    return open_folder(folder, false);
}

// Whether `relative` under `base` is a folder, reached without following any link.
bool is_folder_beneath(int base, std::string_view relative);

// Opens the regular file at `relative` under the folder `base` for reading, without following any
// link on the way and without leaving the folder (openat2 with RESOLVE_BENEATH and
// RESOLVE_NO_SYMLINKS). The open never blocks: a FIFO or a device is refused, as is anything but a
// regular file. The descriptor is the caller's lease on exactly the file that was checked.
[[nodiscard]] std::expected<UniqueFd, std::error_code> open_regular_beneath(int base, std::string_view relative);

}  // namespace torvane::platform
