#include "planning/launcher_state.hpp"

#include "core/text.hpp"
#include "install/version_folders.hpp"
#include "patch/manifest_paths.hpp"
#include "platform/beneath.hpp"
#include "settings/settings.hpp"

namespace torvane {

json::Value serialize_launcher_state(const LauncherStateSnapshot& s) {
    json::Value value;
    value["state"] = s.state;
    value["version"] = s.version;
    value["installedVersion"] = s.installedVersion ? json::Value(*s.installedVersion) : json::Value(nullptr);
    value["installPath"] = s.installPath;
    value["primaryAction"] = s.primaryAction;
    value["serviceStatus"] = "All systems operational";
    value["channel"] = channel_name(s.channel);
    value["patchPlan"] = serialize_patch_plan(s.patchPlan);
    return value;
}

StateAndAction decide_launcher_state(const std::optional<std::string>& installed, bool executable_present,
                                     std::string_view release_version, const PatchPlan& plan) {
    if (!installed) return executable_present ? StateAndAction{"repairRequired", "REPAIR"} : StateAndAction{"notInstalled", "INSTALL"};
    if (!executable_present) return {"repairRequired", "REPAIR"};
    if (!equals_ignoring_ascii_case(*installed, release_version)) return {"updateAvailable", "UPDATE"};
    if (plan.downloadFiles != 0 || plan.removeFiles != 0) return {"repairRequired", "REPAIR"};
    return {"ready", "PLAY"};
}

bool executable_present(const std::filesystem::path& install_root, const std::optional<std::string>& installed,
                        std::string_view executable) {
    if (installed) {
        auto versions = open_versions_folder(install_root);
        const std::string versioned = *installed + "/" + std::string(executable);
        if (versions && platform::open_regular_beneath(versions->get(), versioned)) return true;
    }
    auto root = platform::open_folder(install_root, /*follow_link=*/true);
    if (!root) return false;
    return static_cast<bool>(platform::open_regular_beneath(root->get(), executable));
}

std::optional<DigestRecordPlace> digest_record_of(ReleaseChannel channel, const std::filesystem::path& install_root) {
    auto data = settings::launcher_data_directory(channel);
    if (!data) return std::nullopt;
    return digest_record_place(*data, install_root);
}

asio::awaitable<Result<LauncherStateSnapshot>> launcher_state_for_plan(platform::Runtime& runtime,
                                                                        const BuildConfig& config,
                                                                        std::filesystem::path install_root,
                                                                        ReleasePlan plan) {
    auto installed = read_active_version_marker(install_root);
    if (!installed) co_return std::unexpected(installed.error());
    // The executable is joined only in its normalised form.
    auto executable = normalize_manifest_path(plan.patch_manifest.executable);
    if (!executable) co_return std::unexpected(executable.error());

    const bool present = executable_present(install_root, *installed, *executable);
    auto version_dir = installed_version_dir(install_root, *installed, *executable);
    auto counted =
        co_await plan_patch(runtime, plan.client_manifest, version_dir, digest_record_of(config.channel, install_root));
    if (!counted) co_return std::unexpected(counted.error());

    const auto decided = decide_launcher_state(*installed, present, plan.patch_manifest.version, *counted);
    co_return LauncherStateSnapshot{std::string(decided.state), plan.patch_manifest.version, *installed,
                                    to_utf8_lossy(install_root.string()), std::string(decided.primary_action),
                                    config.channel, *counted};
}

}  // namespace torvane
