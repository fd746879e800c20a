#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/channel.hpp"
#include "core/error.hpp"
#include "core/utc_timestamp.hpp"
#include "release/ed25519.hpp"
#include "release/trust_file.hpp"

// The trust policy built into the launcher: the signing keys of its channel with their activation
// times, floors and states, and the release that anchors the channel's history. Everything here is
// a pure computation; the time is always handed in by the caller. Failures carry kind
// "releaseTrust" and the sentence the caller reports unchanged.
namespace torvane::release {

inline constexpr std::string_view kDevelopmentHasNoAuthority =
    "Development cannot select network release signing authority.";
inline constexpr std::string_view kPolicyIncomplete = "Release policy is incomplete.";
inline constexpr std::string_view kPolicyInvalidKey = "Release policy contains an invalid or duplicate key.";
inline constexpr std::string_view kKeyTransitionsNotMonotonic = "Release key transitions are not strictly monotonic.";
inline constexpr std::string_view kKeyCountsInvalid = "Release policy requires one current key and at most one next key.";
inline constexpr std::string_view kKeyTopologyInvalid = "Release key topology is invalid.";
inline constexpr std::string_view kLedgerPolicyInvalid = "Authoritative release ledger policy is invalid.";
inline constexpr std::string_view kKeysNotProvisioned = "Production release verification keys are not provisioned.";
inline constexpr std::string_view kLedgerNotProvisioned = "Production release ledger authority is not provisioned.";
inline constexpr std::string_view kKeyUnknown = "Release key is unknown.";
inline constexpr std::string_view kKeyNotActiveYet = "Release key is not active yet.";
inline constexpr std::string_view kKeyRevoked = "Release key is revoked.";
inline constexpr std::string_view kKeyCannotAuthorizeNetworkRelease = "Release key cannot authorize a network release.";

// In this order: retired or revoked means one of the last two.
enum class ReleaseKeyStatus : std::uint8_t { current, next, retired, revoked };

struct ReleaseSigningKey {
    std::string keyId;
    UtcInstant activatedAtUtc;
    Ed25519PublicKey publicKey{};
    std::uint64_t releaseFloor = 0;
    std::uint64_t clientFloor = 0;
    ReleaseKeyStatus status = ReleaseKeyStatus::current;

    friend bool operator==(const ReleaseSigningKey&, const ReleaseSigningKey&) = default;
};

struct ReleaseLedgerBaseline {
    std::string digest;  // SHA-256 of the baseline latest-release document, lowercase hex
    std::uint64_t releaseSequence = 0;
    std::uint64_t minimumClientReleaseSequence = 0;

    friend bool operator==(const ReleaseLedgerBaseline&, const ReleaseLedgerBaseline&) = default;
};

struct ReleaseTrustPolicy {
    std::string channel;
    std::string environment;
    std::string launcherVersion;
    std::vector<ReleaseSigningKey> keys;  // oldest activation first
    std::optional<ReleaseLedgerBaseline> ledger;
    std::uint32_t supportedProtocolVersion = 0;
    std::uint32_t supportedContentVersion = 0;
    bool keysProvisioned = false;
    bool ledgerExempt = false;

    friend bool operator==(const ReleaseTrustPolicy&, const ReleaseTrustPolicy&) = default;
};

// A validated policy with its keys found by id. It borrows the policy, which must outlive it.
struct ReleaseVerifier {
    const ReleaseTrustPolicy* policy = nullptr;
    std::unordered_map<std::string, const ReleaseSigningKey*> keys;
};

enum class KeyAuthorizationMode : std::uint8_t {
    networkRelease,    // a document just fetched from the release host
    installedReceipt,  // the receipt of the installed, active release
    historyScan,       // a receipt of any installed version, read to rebuild the history
};

// The built-in policy of the channel, not yet validated. Development has none.
Result<ReleaseTrustPolicy> build_release_trust_policy(ReleaseChannel channel);

// The channel's policy with the key material of a trust file read at run time in place of the
// built-in material (only test builds do this). Development has none.
Result<ReleaseTrustPolicy> trust_policy_from_file(ReleaseChannel channel, const TrustFile& file);

// One key of the built-in data. The texts are checked when the launcher is built, so a failure
// here is a broken build: it stops the process with "embedded key is Base64", "embedded key is 32
// bytes" or "embedded activation is canonical".
ReleaseSigningKey load_embedded_signing_key(std::string_view key_id, std::string_view base64_key,
                                            ReleaseKeyStatus status, std::string_view activation,
                                            std::uint64_t release_floor, std::uint64_t client_floor);

Result<void> validate_release_key_policy(const ReleaseTrustPolicy& policy);

// Validity, then keys and ledger authority actually provisioned.
Result<void> check_release_policy_provisioned(const ReleaseTrustPolicy& policy);

Result<ReleaseVerifier> build_release_verifier(const ReleaseTrustPolicy& policy);

// The key that may sign for the given purpose at instant `now`.
Result<ReleaseSigningKey> authorize_release_key(const ReleaseVerifier& verifier, std::string_view key_id,
                                                UtcInstant now, KeyAuthorizationMode mode);

// The lowest client floor an installed release must meet at instant `now`; the largest 64-bit value
// when no key is usable.
std::uint64_t effective_client_floor(const ReleaseTrustPolicy& policy, UtcInstant now);

// 0 when the channel's built-in policy is valid and complete, 23 otherwise. Prints and logs nothing.
int release_readiness_check(ReleaseChannel channel);

}  // namespace torvane::release
