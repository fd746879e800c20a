#pragma once

#include <filesystem>
#include <system_error>

typedef struct _GAppLaunchContext GAppLaunchContext;

namespace torvane::platform {

// Makes the launch context of the desktop session the launcher's window is in: a new reference, or
// null when there is none. Called on the main thread.
using LaunchContextSource = GAppLaunchContext* (*)();

// Names where the launch context of a program started for the player comes from. The window's
// shell sets it once its display is open, so the program gets the desktop's startup token (an
// xdg-activation token on Wayland) and may take the focus; until then, and without a window,
// programs start with no launch context.
void set_launch_context_source(LaunchContextSource source) noexcept;

// Shows a folder with the desktop's own handler for folders (GIO's default application for
// "inode/directory"), started without a shell, with the launch context above, and not waited for.
// An error when the desktop has no such handler or the handler could not be started; the
// desktop's own reason is not kept.
[[nodiscard]] std::error_code open_folder_with_desktop_handler(const std::filesystem::path& folder);

}  // namespace torvane::platform
