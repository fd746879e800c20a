#pragma once

#include <filesystem>
#include <functional>

#include "core/build_config.hpp"
#include "core/error.hpp"
#include "release/trust_policy.hpp"

namespace torvane {

// Where a fetch gets the trust policy of the build's channel: the built-in one, or in tests one of
// test keys. Made afresh for every fetch; nothing of the release trust is cached.
using TrustPolicySource = std::function<Result<release::ReleaseTrustPolicy>()>;
TrustPolicySource built_in_trust_policy(ReleaseChannel channel);
// The channel's policy with the key material of the trust file at `file`, read on every call; an
// unreadable or malformed file is a release-trust failure that says why. Only test builds use it.
TrustPolicySource trust_file_policy(ReleaseChannel channel, std::filesystem::path file);
// The context's source: the trust file's when the configuration names one, else the built-in one.
TrustPolicySource configured_trust_policy(const BuildConfig& config);

}  // namespace torvane
