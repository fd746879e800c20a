/*
 * Works out where the player stands once a release plan is fetched. It reads the active version
 * marker, normalises the offer's executable and looks for that file without following links. It
 * then counts the patch work for the installed version folder and feeds all of these to the
 * decision table. serialize_launcher_state turns the resulting snapshot into the JSON reply.
 */
#include "planning/launcher_state.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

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
    // JSON null stands for no installed version, rather than an empty string.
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
    // Without a marker, an executable found at the install root still means files are there, so
    // the answer is repair rather than a fresh install.
    if (!installed) return executable_present ? StateAndAction{"repairRequired", "REPAIR"} : StateAndAction{"notInstalled", "INSTALL"};
    if (!executable_present) return {"repairRequired", "REPAIR"};
    if (!equals_ignoring_ascii_case(*installed, release_version)) return {"updateAvailable", "UPDATE"};
    // The version is the same, but the plan still counts files to fetch or delete, so the folder
    // differs from the list.
    if (plan.downloadFiles != 0 || plan.removeFiles != 0) return {"repairRequired", "REPAIR"};
    return {"ready", "PLAY"};
}

namespace {

// Whether `relative` under `base` is a regular file, reached without following a link, that this
// process could open for reading. Told by a handle that only names the file, so the refresh opens
// none of the game's files to learn it; where the system cannot check access through such a handle
// (faccessat2 missing or refused), the file is opened as before.
bool readable_file_beneath(int base, std::string_view relative) {
    // O_PATH gives a handle that names the file without opening it for reading.
    auto named = platform::open_beneath(base, relative, O_PATH);
    if (!named) return false;
    const auto status = platform::file_status(named->get());
    if (!status || !status->is_regular()) return false;
    // AT_EMPTY_PATH tests the handle itself, and AT_EACCESS checks with the effective user and
    // group ids.
    if (::faccessat(named->get(), "", R_OK, AT_EMPTY_PATH | AT_EACCESS) == 0) return true;
    // Any other error, such as EACCES, means the file is not readable; only these three errors
    // fall back to a real open.
    if (errno != EINVAL && errno != ENOSYS && errno != EPERM) return false;
    return static_cast<bool>(platform::open_regular_beneath(base, relative));
}

}  // namespace

bool executable_present(const std::filesystem::path& install_root, const std::optional<std::string>& installed,
                        std::string_view executable) {
    if (installed) {
        auto versions = open_versions_folder(install_root);
        // For the marker "1.4.2" and the executable "bin/game", this is "1.4.2/bin/game", looked
        // up beneath the versions folder.
        const std::string versioned = *installed + "/" + std::string(executable);
        if (versions && readable_file_beneath(versions->get(), versioned)) return true;
    }
    // The root itself may be reached through a link; only the walk beneath it refuses links.
    auto root = platform::open_folder(install_root, /*follow_link=*/true);
    if (!root) return false;
    return readable_file_beneath(root->get(), executable);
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

    // Uses the normalised executable, the same form the version folder is looked up with.
    const bool present = executable_present(install_root, *installed, *executable);
    auto version_dir = installed_version_dir(install_root, *installed, *executable);
    auto counted =
        co_await plan_patch(runtime, plan.client_manifest, version_dir, digest_record_of(config.channel, install_root));
    if (!counted) co_return std::unexpected(counted.error());

    // Compares against the offer's version, ASCII case aside, together with the counted plan.
    const auto decided = decide_launcher_state(*installed, present, plan.patch_manifest.version, *counted);
    co_return LauncherStateSnapshot{std::string(decided.state), plan.patch_manifest.version, *installed,
                                    to_utf8_lossy(install_root.string()), std::string(decided.primary_action),
                                    config.channel, *counted};
}

}  // namespace torvane
