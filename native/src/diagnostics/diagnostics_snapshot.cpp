/*
 * Builds the support view's snapshot from local state alone. The install root from the settings
 * and its ".current" marker decide the installation state, and the entries of the logs folder give
 * the log file count. diagnostics_snapshot gathers these into a DiagnosticsSnapshot, and
 * serialize_diagnostics_snapshot turns it into JSON, writing null when there is no version.
 * open_log_folder first makes the logs folder and opens it on the desktop, then answers the same
 * snapshot. A folder that cannot be created or opened therefore fails before anything is read.
 */
#include "diagnostics/diagnostics_snapshot.hpp"

#include <fcntl.h>

#include <algorithm>
#include <limits>

#include "core/install_layout.hpp"
#include "core/text.hpp"
#include "diagnostics/diagnostic_log.hpp"
#include "install/version_folders.hpp"
#include "platform/beneath.hpp"
#include "platform/desktop.hpp"
#include "platform/files.hpp"
#include "settings/settings.hpp"

namespace torvane::diagnostics {

namespace {

constexpr std::string_view kFolderNotCreated = "Launcher log directory could not be created.";
constexpr std::string_view kFolderNotOpened = "Launcher log folder could not open.";

// Any byte outside letters, digits and "+._-" in the marker turns the state into needsAttention
// rather than showing that text.
bool is_version_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '.' ||
           c == '_' || c == '-';
}

struct Installation {
    std::string state;
    std::optional<std::string> version;
};

// The states are checked in order: a regular marker gives installed or needsAttention; otherwise
// an existing root gives configured; otherwise the result is notInstalled.
Installation installation_state(const std::filesystem::path& install_root) {
    // Only ".current" is consulted, and only when it is a regular file, links followed; it is read by
    // the same reader as the installation's, with the narrower set of version bytes shown here.
    const auto marker = platform::path_status(install_root / install_layout::kActiveMarkerName, /*follow_last_link=*/true);
    if (marker && marker->is_regular()) {
        auto version = read_version_marker(install_root, install_layout::kActiveMarkerName);
        // A failed read, a read that yields no version, and a version with a refused byte all give
        // the same result.
        if (!version || !*version || !std::ranges::all_of(**version, is_version_byte))
            return {"needsAttention", std::nullopt};
        return {"installed", std::move(*version)};
    }
    if (platform::path_status(install_root, /*follow_last_link=*/true)) return {"configured", std::nullopt};
    return {"notInstalled", std::nullopt};
}

bool is_log_file_name(std::string_view name) {
    if (name == "launcher.log") return true;
    // "launcher." then zero or more digits then ".log"; an empty run of digits counts too.
    if (name.size() < 13 || !name.starts_with("launcher.") || !name.ends_with(".log")) return false;
    const auto digits = name.substr(9, name.size() - 13);
    return std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; });
}

std::uint32_t count_log_files(const std::filesystem::path& folder) {
    // A folder that cannot be opened or listed counts as holding zero log files rather than as an
    // error.
    auto opened = platform::open_folder(folder, /*follow_link=*/true);
    if (!opened) return 0;
    auto names = platform::list_folder(opened->get());
    if (!names) return 0;
    std::uint64_t count = 0;
    for (const std::string& raw : *names) {
        // The name is matched in its lossy UTF-8 form, but the status lookup uses the raw name, so
        // the real entry is the one examined.
        if (!is_log_file_name(to_utf8_lossy(raw))) continue;
        const auto info = platform::entry_status(opened->get(), raw);
        // Entries whose status cannot be read are skipped, and so are folders and links.
        if (!info || info->is_folder() || info->is_link()) continue;
        ++count;
    }
    // Clamped to the range of the uint32 field.
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(count, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

json::Value serialize_diagnostics_snapshot(const DiagnosticsSnapshot& s) {
    json::Value value;
    value["channel"] = s.channel;
    value["launcherVersion"] = s.launcherVersion;
    value["installationState"] = s.installationState;
    value["installedVersion"] = s.installedVersion ? json::Value(*s.installedVersion) : json::Value(nullptr);
    value["loggingState"] = s.loggingState;
    value["logFileCount"] = s.logFileCount;
    return value;
}

Result<DiagnosticsSnapshot> diagnostics_snapshot(ReleaseChannel channel, bool logging_active) {
    // A failure to read the settings fails the whole snapshot. A root that does not exist does
    // not; it only yields notInstalled.
    auto install_root = settings::configured_install_root(channel);
    if (!install_root) return std::unexpected(install_root.error());
    auto installation = installation_state(*install_root);
    auto logs = logs_directory(channel);
    if (!logs) return std::unexpected(logs.error());

    DiagnosticsSnapshot snapshot;
    snapshot.channel = channel_name(channel);
    snapshot.installationState = std::move(installation.state);
    snapshot.installedVersion = std::move(installation.version);
    snapshot.loggingState = logging_active ? "active" : "unavailable";
    snapshot.logFileCount = count_log_files(*logs);
    return snapshot;
}

Result<DiagnosticsSnapshot> open_log_folder(ReleaseChannel channel, bool logging_active) {
    auto logs = logs_directory(channel);
    if (!logs) return std::unexpected(logs.error());
    // Any error from either step becomes one fixed diagnostics message, and the underlying error
    // code is not passed on.
    if (platform::create_directories(*logs)) return fail(ErrorKind::diagnostics, kFolderNotCreated);
    if (platform::open_folder_with_desktop_handler(*logs)) return fail(ErrorKind::diagnostics, kFolderNotOpened);
    return diagnostics_snapshot(channel, logging_active);
}

}  // namespace torvane::diagnostics
