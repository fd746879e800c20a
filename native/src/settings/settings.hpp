#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include "core/channel.hpp"
#include "core/error.hpp"
#include "core/strict_json.hpp"

namespace torvane::settings {

namespace fs = std::filesystem;

// The player's fourteen settings, in the order of the file and of every reply.
struct LauncherSettings {
    std::string installRoot;
    std::uint32_t bandwidthLimitKbps = 0;
    bool downloadWhilePlaying = true;
    bool automaticUpdates = true;
    std::string updateWindow = "02:00-08:00";
    bool startWithWindows = false;
    std::string launchBehavior = "minimize";
    bool notificationsEnabled = true;
    bool notifyUpdates = true;
    bool notifyMaintenance = true;
    std::string language = "English";
    bool reducedMotion = false;
    bool highContrast = false;
    std::uint16_t textScale = 100;

    friend bool operator==(const LauncherSettings&, const LauncherSettings&) = default;
};

// The launcher data folder: the user's data folder joined with "Torvane" and the channel's data
// folder ("Launcher" on stable, "Launcher-Preview" on the others). Creates nothing.
Result<fs::path> launcher_data_directory(ReleaseChannel channel);

// The data folder joined with "downloads". Creates nothing.
Result<fs::path> downloads_directory(ReleaseChannel channel);

// The settings a player has before saving any: the install root is the channel's install folder
// ("Game" on stable, "Game-Preview" on the others) beside the launcher data folder inside "Torvane".
Result<LauncherSettings> default_settings(ReleaseChannel channel);

// Reads "settings.json" afresh. A missing file gives the defaults; a file that cannot be read, is
// larger than 64 KiB (no more of it is read), is not a settings record, or breaks a rule is refused
// whole, so no reader acts on half a record.
Result<LauncherSettings> load_settings(ReleaseChannel channel);

// The six rules, in their order; only the first that fails is reported (kind "validation").
Result<void> validate_settings(const LauncherSettings& settings);

// Reads the text of "settings.json" in one pass, without building a document tree: an object with
// every one of the fourteen keys exactly once with a value of its type; keys it does not define are
// checked and ignored.
json::Read<LauncherSettings> read_settings_document(std::string_view text);

// Reads a settings record from a JSON object (the page's argument) by the same reader, from the
// object's compact text; a refusal names the first key, in record order, that is missing
// ("\"language\" is missing") or of another type ("... is not a string", "... is not a boolean",
// "... is not an integer", "... is negative", "... is out of range").
json::Read<LauncherSettings> read_settings_record(const json::Value& object);
// The same from the text of such an object (the page's argument as it was sent).
json::Read<LauncherSettings> read_settings_record_text(std::string_view object);

// The bytes of "settings.json": indented by two blanks, keys in record order, no final newline.
std::string encode_settings(const LauncherSettings& settings);

// Moves the temporary file over "settings.json"; tests pass one that fails.
using FileReplacer = std::function<std::error_code(const fs::path& from, const fs::path& to)>;

// Validates and stores the whole record through "settings.json.tmp" and answers what was stored.
// When the temporary file cannot be moved into place the old "settings.json" stays as it was.
Result<LauncherSettings> update_settings(ReleaseChannel channel, const LauncherSettings& settings,
                                         const FileReplacer& replace = {});

// "installRoot" of the stored settings, unchanged, as a folder path.
Result<fs::path> configured_install_root(ReleaseChannel channel);

// "bandwidthLimitKbps" of the stored settings (0 for no limit).
Result<std::uint32_t> load_download_settings(ReleaseChannel channel);

// The reply form of a record (the same keys and order as the file).
json::Value settings_to_json(const LauncherSettings& settings);

}  // namespace torvane::settings
