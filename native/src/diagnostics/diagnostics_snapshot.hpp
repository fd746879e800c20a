#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/channel.hpp"
#include "core/error.hpp"
#include "core/strict_json.hpp"

namespace torvane::diagnostics {

inline constexpr std::string_view kLauncherVersion = "1.0.1";

// What the support view shows about the launcher, the installation and the log.
struct DiagnosticsSnapshot {
    std::string channel;
    std::string launcherVersion{kLauncherVersion};
    std::string installationState;  // "notInstalled", "configured", "installed" or "needsAttention"
    std::optional<std::string> installedVersion;
    std::string loggingState;  // "active" or "unavailable"
    std::uint32_t logFileCount = 0;
};

json::Value serialize_diagnostics_snapshot(const DiagnosticsSnapshot& snapshot);

// Reads the install root from the settings, the marker ".current" and the log folder's file
// names; touches no network and writes nothing.
Result<DiagnosticsSnapshot> diagnostics_snapshot(ReleaseChannel channel, bool logging_active);

// Creates the log folder and shows it with the desktop's default handler for folders (through GIO,
// given the folder, started without a shell and not waited for), then answers the snapshot. No
// handler, or one that cannot be started, is "Launcher log folder could not open.".
Result<DiagnosticsSnapshot> open_log_folder(ReleaseChannel channel, bool logging_active);

}  // namespace torvane::diagnostics
