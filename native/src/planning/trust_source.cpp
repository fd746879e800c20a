/*
 * Makes trust-policy sources as callables that build the channel's policy on each call, either
 * from the channel alone or from a trust file read afresh every time; configured_trust_policy
 * picks the file only when test_trust_file is not empty.
 */
#include "planning/trust_source.hpp"

#include "platform/files.hpp"
#include "release/trust_file.hpp"

namespace torvane {

TrustPolicySource built_in_trust_policy(ReleaseChannel channel) {
    return [channel] { return release::build_release_trust_policy(channel); };
}

TrustPolicySource trust_file_policy(ReleaseChannel channel, std::filesystem::path file) {
    return [channel, file = std::move(file)]() -> Result<release::ReleaseTrustPolicy> {
        const auto text = platform::read_regular_file(file);
        // The read's own error is dropped, so the message names only the file.
        if (!text) return fail(ErrorKind::releaseTrust, "The trust file " + file.string() + " cannot be read.");
        const auto material = release::read_trust_file(*text);
        if (!material) return fail(ErrorKind::releaseTrust, "The trust file " + file.string() + " is unusable: " + material.error());
        return release::trust_policy_from_file(channel, *material);
    };
}

TrustPolicySource configured_trust_policy(const BuildConfig& config) {
    if (config.test_trust_file.empty()) return built_in_trust_policy(config.channel);
    return trust_file_policy(config.channel, config.test_trust_file);
}

}  // namespace torvane
