#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/build_config.hpp"
#include "core/error.hpp"
#include "patch/client_manifest.hpp"
#include "planning/trust_source.hpp"
#include "release/signed_receipt.hpp"

namespace torvane {

// The prepared release of download and installation: the install root it was planned against, the
// plan's version, file list and receipt, the local version folder, and the channel's base address.
// The settings are read once for it, so whatever acts on the plan acts on that same install root.
struct PreparedRelease {
    std::filesystem::path install_root;
    std::string version;
    ClientFileManifest client_manifest;
    std::optional<std::filesystem::path> local_version_dir;
    std::optional<SignedReleaseReceipt> receipt;
    std::string base_address;
    std::string executable;  // the release's executable, normalised
};

// The install root from the settings, the plan, the active version and its folder, after an
// activation stopped half-way there is undone (`restore_interrupted_activation`). Blocking.
Result<PreparedRelease> prepare_release_plan(const BuildConfig& config, const TrustPolicySource& trust_policy);
Result<PreparedRelease> prepare_release_plan(const BuildConfig& config);

}  // namespace torvane
