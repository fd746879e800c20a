#pragma once

#include "core/utc_timestamp.hpp"
#include "release/trust_policy.hpp"

// A trust policy of one current key, activated on 2026-01-01, on the preview channel of the staging
// environment, and its verifier: what the benchmarks and fuzz targets verify documents under.
namespace torvane::testing {

inline release::ReleaseTrustPolicy one_key_policy(release::ReleaseSigningKey key) {
    release::ReleaseTrustPolicy policy;
    key.activatedAtUtc = *parse_canonical_utc_timestamp("2026-01-01T00:00:00Z");
    policy.channel = "preview";
    policy.environment = "staging";
    policy.launcherVersion = "1.0.1";
    policy.keys = {key};
    policy.supportedProtocolVersion = 1;
    policy.supportedContentVersion = 1;
    policy.keysProvisioned = true;
    policy.ledgerExempt = true;
    return policy;
}

// The verifier refers to the policy, which must outlive it.
inline release::ReleaseVerifier one_key_verifier(const release::ReleaseTrustPolicy& policy) {
    release::ReleaseVerifier verifier;
    verifier.policy = &policy;
    for (const auto& key : policy.keys) verifier.keys.emplace(key.keyId, &key);
    return verifier;
}

}  // namespace torvane::testing
