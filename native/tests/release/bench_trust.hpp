#pragma once

#include <string>
#include <string_view>

#include "one_key_policy.hpp"
#include "test_signer.hpp"

// The trust policy the verification benchmarks run under: one fresh key named "bench-key".
namespace torvane::testing {

inline constexpr std::string_view kBenchKeyId = "bench-key";

inline release::ReleaseTrustPolicy bench_policy(const TestSigner& signer) {
    return one_key_policy(signer.signing_key(std::string(kBenchKeyId)));
}

inline release::ReleaseVerifier bench_verifier(const release::ReleaseTrustPolicy& policy) {
    return one_key_verifier(policy);
}

}  // namespace torvane::testing
