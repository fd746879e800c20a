#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "core/build_config.hpp"
#include "core/error.hpp"
#include "core/strict_json.hpp"
#include "patch/local_inventory.hpp"
#include "planning/release_plan.hpp"
#include "platform/runtime.hpp"

namespace torvane {

// Where the player stands: the reply of `refresh_launcher_state`.
struct LauncherStateSnapshot {
    std::string state;  // "notInstalled", "repairRequired", "updateAvailable" or "ready"
    std::string version;
    std::optional<std::string> installedVersion;
    std::string installPath;
    std::string primaryAction;  // "INSTALL", "REPAIR", "UPDATE" or "PLAY"
    ReleaseChannel channel = ReleaseChannel::preview;
    PatchPlan patchPlan;
};

// The one JSON form, keys in their fixed order ("serviceStatus" is always "All systems operational").
json::Value serialize_launcher_state(const LauncherStateSnapshot& snapshot);

struct StateAndAction {
    std::string_view state;
    std::string_view primary_action;
};

// The decision table: no installed version gives install (repair when an executable is present);
// installed without an executable, repair; another version, update; the same version (ASCII case
// aside), repair when anything is to be downloaded or removed, else ready.
StateAndAction decide_launcher_state(const std::optional<std::string>& installed, bool executable_present,
                                     std::string_view release_version, const PatchPlan& plan);

// Whether the release's executable is a regular file in the installed version's folder or, failing
// that, directly in the install root. No link inside the install root is followed.
bool executable_present(const std::filesystem::path& install_root, const std::optional<std::string>& installed,
                        std::string_view executable);

// The record of digests of the channel's launcher for `install_root`, in its data folder; nothing
// when the data folder is unavailable.
std::optional<DigestRecordPlace> digest_record_of(ReleaseChannel channel, const std::filesystem::path& install_root);

// Everything after the plan's fetch: the marker, the executable, the version folder, the inventory
// on the blocking pool, and the decision. Nothing is written but the record of digests, which the
// inventory reads and renews.
asio::awaitable<Result<LauncherStateSnapshot>> launcher_state_for_plan(platform::Runtime& runtime,
                                                                        const BuildConfig& config,
                                                                        std::filesystem::path install_root,
                                                                        ReleasePlan plan);

}  // namespace torvane
