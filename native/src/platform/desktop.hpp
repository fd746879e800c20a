#pragma once

#include <filesystem>
#include <system_error>

namespace torvane::platform {

// Shows a folder with the desktop's own handler for folders (GIO's default application for
// "inode/directory"), started without a shell and not waited for. An error when the desktop has
// no such handler or the handler could not be started; the desktop's own reason is not kept.
[[nodiscard]] std::error_code open_folder_with_desktop_handler(const std::filesystem::path& folder);

}  // namespace torvane::platform
