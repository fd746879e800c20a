#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "one_key_policy.hpp"
#include "release/trust_policy.hpp"

// What the fuzz targets share. A target that finds a broken promise stops the run with abort(),
// which libFuzzer reports like a crash and keeps the input of.
namespace torvane::fuzz {

inline std::string_view bytes_of(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

inline void require(bool promise) {
    if (!promise) std::abort();
}

// Two documents from one input: the bytes before the first "\n\n" and the bytes after it.
struct TwoDocuments {
    std::string_view first;
    std::string_view second;
};

inline TwoDocuments split_in_two(std::string_view input) {
    const auto at = input.find("\n\n");
    if (at == std::string_view::npos) return {input, {}};
    return {input.substr(0, at), input.substr(at + 2)};
}

// A trust policy of one key named "fuzz-key", so that documents get past the key checks to their
// signatures and rules.
inline const release::ReleaseTrustPolicy& fuzz_policy() {
    static const release::ReleaseTrustPolicy policy = [] {
        release::ReleaseSigningKey key;
        key.keyId = "fuzz-key";
        key.publicKey.fill(0x11);
        return testing::one_key_policy(key);
    }();
    return policy;
}

inline const release::ReleaseVerifier& fuzz_verifier() {
    static const release::ReleaseVerifier verifier = testing::one_key_verifier(fuzz_policy());
    return verifier;
}

inline UtcInstant fuzz_now() { return *parse_canonical_utc_timestamp("2026-10-01T00:01:00Z"); }

}  // namespace torvane::fuzz
