/*
 * Builds a channel's release trust policy from the key table of the authority that signs its
 * documents, with either the built-in key material or a trust file's, then validates it and
 * answers questions about its keys. The channel's row picks preview or stable keys, and each table
 * entry becomes a decoded key. Validation checks the key order, states and ledger. A verifier
 * indexes the keys by id through pointers into the policy's key vector, so that vector must not
 * change while the verifier is used. Key authorization and the client floor take the instant from
 * the caller.
 */
#include "release/trust_policy.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <unordered_set>

#include "core/base64.hpp"
#include "release/builtin_trust.hpp"
#include "release/release_rules.hpp"

namespace torvane::release {

namespace {

// Written into every built-in policy; validation requires it to parse as a dotted version.
constexpr std::string_view kLauncherVersion = "1.0.1";

// The built-in texts were proven well-formed when the launcher was built; reaching this means the
// build is broken, and no policy should be built from it.
void embedded_assert(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "assertion failed: %s\n", what);
    std::abort();
}

// Any text other than these three becomes current, so a status must already be one of the four
// known texts when it reaches here.
ReleaseKeyStatus status_from_text(std::string_view text) {
    if (text == "next") return ReleaseKeyStatus::next;
    if (text == "retired") return ReleaseKeyStatus::retired;
    if (text == "revoked") return ReleaseKeyStatus::revoked;
    return ReleaseKeyStatus::current;
}

// material.publicKeys is indexed by entry position, so it needs at least as many keys as the
// table, in the table's order. The trust file reader builds them in that order.
ReleaseTrustPolicy built_in_policy(std::string_view channel, std::string_view environment,
                                   std::span<const builtin::KeyEntry> entries, builtin::ChannelMaterial material) {
    ReleaseTrustPolicy policy;
    policy.channel = channel;
    policy.environment = environment;
    policy.launcherVersion = kLauncherVersion;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& entry = entries[i];
        policy.keys.push_back(load_embedded_signing_key(entry.keyId, material.publicKeys[i],
                                                        status_from_text(entry.status), entry.activatedAtUtc,
                                                        entry.releaseFloor, entry.clientFloor));
    }
    // The baseline's sequence and minimum client sequence are both 1, which meets the rule that
    // the minimum is nonzero and not above the sequence.
    policy.ledger = ReleaseLedgerBaseline{std::string(material.ledgerDigest), 1, 1};
    policy.supportedProtocolVersion = 1;
    policy.supportedContentVersion = 1;
    policy.keysProvisioned = true;
    policy.ledgerExempt = false;
    return policy;
}

// Relies on the enum order, where retired and revoked are the last two values.
bool retired_or_revoked(ReleaseKeyStatus status) { return status >= ReleaseKeyStatus::retired; }

// The channel's policy, named after its row, from the key table of the authority that signs its
// documents and the key material given for each authority.
Result<ReleaseTrustPolicy> channel_policy(ReleaseChannel channel, builtin::ChannelMaterial preview,
                                          builtin::ChannelMaterial stable) {
    const ChannelFacts& row = channel_facts(channel);
    // No default case: unsigned documents, like any value not listed, fall through to the failure
    // below.
    switch (row.signing.value) {
        case DocumentSigning::signed_by_preview_keys:
            return built_in_policy(row.name, "staging", builtin::kPreviewKeys, preview);
        case DocumentSigning::signed_by_stable_keys:
            return built_in_policy(row.name, "production", builtin::kStableKeys, stable);
        case DocumentSigning::unsigned_documents:
            break;
    }
    return fail(ErrorKind::releaseTrust, kDevelopmentHasNoAuthority);
}

}  // namespace

Result<ReleaseTrustPolicy> build_release_trust_policy(ReleaseChannel channel) {
    return channel_policy(channel, builtin::preview_material(), builtin::stable_material());
}

Result<ReleaseTrustPolicy> trust_policy_from_file(ReleaseChannel channel, const TrustFile& file) {
    // These views point into the file's strings and live only for this call; the key loader copies
    // the id and decodes the key into its own storage.
    const std::vector<std::string_view> preview_keys(file.preview.publicKeys.begin(), file.preview.publicKeys.end());
    const std::vector<std::string_view> stable_keys(file.stable.publicKeys.begin(), file.stable.publicKeys.end());
    return channel_policy(channel, {preview_keys, file.preview.ledgerDigest}, {stable_keys, file.stable.ledgerDigest});
}

ReleaseSigningKey load_embedded_signing_key(std::string_view key_id, std::string_view base64_key,
                                            ReleaseKeyStatus status, std::string_view activation,
                                            std::uint64_t release_floor, std::uint64_t client_floor) {
    ReleaseSigningKey key;
    key.keyId = key_id;
    // Aborts the process rather than returning an error, so trust file keys must be checked before
    // they reach here.
    const auto bytes = decode_base64_strict(base64_key);
    embedded_assert(bytes.has_value(), "embedded key is Base64");
    embedded_assert(bytes->size() == key.publicKey.size(), "embedded key is 32 bytes");
    std::copy(bytes->begin(), bytes->end(), key.publicKey.begin());
    const auto activated = parse_canonical_utc_timestamp(activation);
    embedded_assert(activated.has_value(), "embedded activation is canonical");
    key.activatedAtUtc = *activated;
    key.releaseFloor = release_floor;
    key.clientFloor = client_floor;
    key.status = status;
    return key;
}

Result<void> validate_release_key_policy(const ReleaseTrustPolicy& policy) {
    if (policy.channel.empty() || policy.environment.empty() || !parse_dotted_version(policy.launcherVersion) ||
        policy.supportedProtocolVersion == 0 || policy.supportedContentVersion == 0 || policy.keys.empty()) {
        return fail(ErrorKind::releaseTrust, kPolicyIncomplete);
    }

    // Holds views into the policy's key ids, valid for the duration of the loop.
    std::unordered_set<std::string_view> seen;
    std::size_t current_count = 0;
    std::size_t next_count = 0;
    std::size_t current_at = 0;
    for (std::size_t i = 0; i < policy.keys.size(); ++i) {
        const auto& key = policy.keys[i];
        if (!is_release_identifier(key.keyId) || !seen.insert(key.keyId).second || key.releaseFloor == 0 ||
            key.clientFloor == 0) {
            return fail(ErrorKind::releaseTrust, kPolicyInvalidKey);
        }
        if (key.status == ReleaseKeyStatus::current) {
            ++current_count;
            current_at = i;
        }
        if (key.status == ReleaseKeyStatus::next) ++next_count;
        // Activation times must strictly increase and floors must not decrease. For example,
        // release floors 3 then 3 pass, but 3 then 2 fail.
        if (i > 0) {
            const auto& previous = policy.keys[i - 1];
            if (key.activatedAtUtc <= previous.activatedAtUtc || key.releaseFloor < previous.releaseFloor ||
                key.clientFloor < previous.clientFloor) {
                return fail(ErrorKind::releaseTrust, kKeyTransitionsNotMonotonic);
            }
        }
    }
    // current_at is meaningful only once exactly one current key is confirmed here.
    if (current_count != 1 || next_count > 1) return fail(ErrorKind::releaseTrust, kKeyCountsInvalid);

    // Keys before the current one must be retired or revoked, and keys after it must be next. With
    // at most one next key, at most one key follows current. For example, [retired, current, next]
    // passes, but [current, retired] fails at index 1.
    for (std::size_t i = 0; i < policy.keys.size(); ++i) {
        const auto status = policy.keys[i].status;
        const bool fits = i < current_at ? retired_or_revoked(status)
                                         : (i == current_at || status == ReleaseKeyStatus::next);
        if (!fits) return fail(ErrorKind::releaseTrust, kKeyTopologyInvalid);
    }

    // A present ledger forbids the exemption flag; an absent ledger is accepted here and judged
    // only by the provisioning check.
    if (policy.ledger) {
        const auto& ledger = *policy.ledger;
        if (policy.ledgerExempt || ledger.releaseSequence == 0 || !is_lowercase_sha256_hex(ledger.digest) ||
            ledger.minimumClientReleaseSequence == 0 ||
            ledger.minimumClientReleaseSequence > ledger.releaseSequence) {
            return fail(ErrorKind::releaseTrust, kLedgerPolicyInvalid);
        }
    }
    return {};
}

Result<void> check_release_policy_provisioned(const ReleaseTrustPolicy& policy) {
    if (auto valid = validate_release_key_policy(policy); !valid) return valid;
    if (!policy.keysProvisioned) return fail(ErrorKind::releaseTrust, kKeysNotProvisioned);
    // Without a ledger baseline, only an explicit exemption lets the policy pass.
    if (!policy.ledger && !policy.ledgerExempt) return fail(ErrorKind::releaseTrust, kLedgerNotProvisioned);
    return {};
}

Result<ReleaseVerifier> build_release_verifier(const ReleaseTrustPolicy& policy) {
    if (auto valid = validate_release_key_policy(policy); !valid) return std::unexpected(valid.error());
    ReleaseVerifier verifier;
    // The map stores pointers into policy.keys, so pushing to or replacing that vector afterwards
    // leaves them dangling.
    verifier.policy = &policy;
    for (const auto& key : policy.keys) verifier.keys.emplace(key.keyId, &key);
    return verifier;
}

Result<ReleaseSigningKey> authorize_release_key(const ReleaseVerifier& verifier, std::string_view key_id,
                                                UtcInstant now, KeyAuthorizationMode mode) {
    const auto found = verifier.keys.find(std::string(key_id));
    if (found == verifier.keys.end()) return fail(ErrorKind::releaseTrust, kKeyUnknown);
    const ReleaseSigningKey& key = *found->second;
    // A history scan skips both the activation time and the status check.
    if (mode == KeyAuthorizationMode::historyScan) return key;
    if (now < key.activatedAtUtc) return fail(ErrorKind::releaseTrust, kKeyNotActiveYet);
    // An installed receipt accepts retired keys but not revoked ones.
    if (mode == KeyAuthorizationMode::installedReceipt) {
        if (key.status == ReleaseKeyStatus::revoked) return fail(ErrorKind::releaseTrust, kKeyRevoked);
        return key;
    }
    // A network release needs a current or next key whose activation time has been reached.
    if (retired_or_revoked(key.status)) return fail(ErrorKind::releaseTrust, kKeyCannotAuthorizeNetworkRelease);
    return key;
}

std::uint64_t effective_client_floor(const ReleaseTrustPolicy& policy, UtcInstant now) {
    std::optional<std::uint64_t> key_floor;
    for (const auto& key : policy.keys) {
        // Revoked keys never count, and a next key counts only once active. For example, a current
        // key with floor 5 and a next key with floor 8 give 8 after its activation and 5 before
        // it.
        const bool usable = key.status == ReleaseKeyStatus::current || key.status == ReleaseKeyStatus::retired ||
                            (key.status == ReleaseKeyStatus::next && now >= key.activatedAtUtc);
        if (usable) key_floor = std::max(key_floor.value_or(0), key.clientFloor);
    }
    // Without a ledger the ledger's share is 1, so the key floor decides; with no usable key the
    // result is the largest 64-bit value.
    const std::uint64_t ledger_floor = policy.ledger ? policy.ledger->minimumClientReleaseSequence : 1;
    return std::max(key_floor.value_or(std::numeric_limits<std::uint64_t>::max()), ledger_floor);
}

int release_readiness_check(ReleaseChannel channel) {
    constexpr int kReady = 0;
    // The value returned when the built-in policy is missing, invalid or not provisioned.
    constexpr int kNotReady = 23;
    const auto policy = build_release_trust_policy(channel);
    if (!policy) return kNotReady;
    return check_release_policy_provisioned(*policy) ? kReady : kNotReady;
}

}  // namespace torvane::release
