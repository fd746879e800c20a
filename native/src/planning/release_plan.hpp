#pragma once

#include <filesystem>
#include <optional>

#include "core/build_config.hpp"
#include "core/error.hpp"
#include "core/utc_timestamp.hpp"
#include "patch/client_manifest.hpp"
#include "patch/patch_manifest.hpp"
#include "planning/trust_source.hpp"
#include "release/signed_receipt.hpp"
#include "release/trust_policy.hpp"

namespace torvane {

// The current release, fetched afresh from the release host and never cached.
struct ReleasePlan {
    PatchManifest patch_manifest;
    ClientFileManifest client_manifest;
    std::optional<SignedReleaseReceipt> receipt;  // present on the signed channels
    std::optional<release::ReleaseTrustPolicy> policy;  // the one the receipt's documents passed
};

// The development channel's plan: the unsigned patch manifest and client file manifest, validated.
// Blocking: run it on the blocking pool.
Result<ReleasePlan> fetch_unsigned_release_plan(const BuildConfig& config);

// A signed channel's plan, trusted only after every check against `policy` at the instant `now`
// (read once for the whole fetch) and the trusted history of the install root; it keeps the exact
// bytes of the four signed documents for the receipt. Blocking.
Result<ReleasePlan> fetch_signed_release_plan(const BuildConfig& config, const release::ReleaseTrustPolicy& policy,
                                              const std::filesystem::path& install_root, UtcInstant now);

// The current plan of the build's channel, checked on the signed channels against the policy and
// the system clock. It reads the install root's receipts as they are: an operation that plans
// against the installed version undoes an activation stopped half-way first
// (`restore_interrupted_activation`). Blocking.
Result<ReleasePlan> fetch_release_plan(const BuildConfig& config, const std::filesystem::path& install_root,
                                       const TrustPolicySource& trust_policy);
Result<ReleasePlan> fetch_release_plan(const BuildConfig& config, const std::filesystem::path& install_root);

}  // namespace torvane
