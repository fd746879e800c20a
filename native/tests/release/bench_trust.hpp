#pragma once

#include <string_view>

#include "core/utc_timestamp.hpp"
#include "release/trust_policy.hpp"
#include "test_signer.hpp"

// The trust policy the verification benchmarks run under: one current key, activated before the
// documents they sign, on the preview channel of the staging environment.
namespace torvane::testing {

inline constexpr std::string_view kBenchKeyId = "bench-key";

inline release::ReleaseTrustPolicy bench_policy(const TestSigner& signer) {
    release::ReleaseTrustPolicy policy;
    release::ReleaseSigningKey key = signer.signing_key(std::string(kBenchKeyId));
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

inline release::ReleaseVerifier bench_verifier(const release::ReleaseTrustPolicy& policy) {
    release::ReleaseVerifier verifier;
    verifier.policy = &policy;
    for (const auto& key : policy.keys) verifier.keys.emplace(key.keyId, &key);
    return verifier;
}

}  // namespace torvane::testing
