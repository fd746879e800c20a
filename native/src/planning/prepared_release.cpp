/*
 * Gathers what an install or update needs before it starts: the configured install root, the
 * fetched release plan, the active version, the normalised executable and the channel's base
 * address.
 */
#include "planning/prepared_release.hpp"

#include "install/activation.hpp"
#include "install/version_folders.hpp"
#include "patch/manifest_paths.hpp"
#include "planning/release_client.hpp"
#include "planning/release_plan.hpp"
#include "settings/settings.hpp"

namespace torvane {

Result<PreparedRelease> prepare_release_plan(const BuildConfig& config) {
    // Uses the trust policy built in for the build's channel.
    return prepare_release_plan(config, built_in_trust_policy(config.channel));
}

Result<PreparedRelease> prepare_release_plan(const BuildConfig& config, const TrustPolicySource& trust_policy) {
    auto install_root = settings::configured_install_root(config.channel);
    if (!install_root) return std::unexpected(install_root.error());
    // Planned against the installed version whole, also after an activation stopped half-way.
    restore_interrupted_activation(*install_root);
    auto plan = fetch_release_plan(config, *install_root, trust_policy);
    if (!plan) return std::unexpected(plan.error());
    auto active = read_active_version_marker(*install_root);
    if (!active) return std::unexpected(active.error());
    // Normalised once here and passed on, so the folder lookup and any later join use the same
    // form.
    auto executable = normalize_manifest_path(plan->patch_manifest.executable);
    if (!executable) return std::unexpected(executable.error());
    return PreparedRelease{*install_root, plan->patch_manifest.version, std::move(plan->client_manifest),
                           installed_version_dir(*install_root, *active, *executable), std::move(plan->receipt),
                           channel_base_address(config), *executable};
}

}  // namespace torvane
