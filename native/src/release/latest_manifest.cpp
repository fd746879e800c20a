/*
 * Reads, rebuilds and verifies the signed latest-release record, and holds the policy rules for
 * it. One field table drives both reading and writing. verify_latest_manifest ties together the
 * envelope, the key authorisation, the canonical reading and the detached signature, and returns
 * the record with its digest and key. It does not apply the policy rules. Those are in
 * check_release_document_identity, check_latest_manifest_policy, check_key_transition_floor and
 * check_ledger_baseline. Each rule returns the first refusal it meets, with kind releaseTrust.
 */
#include "release/latest_manifest.hpp"

#include "core/sha256.hpp"
#include "release/canonical_document.hpp"
#include "release/record_fields.hpp"
#include "release/release_rules.hpp"
#include "release/signature.hpp"

namespace torvane::release {

namespace {

using M = LatestReleaseManifest;

// Both reading and writing follow this table in order, so a field missing here is neither accepted
// from a document nor written back.
constexpr json::JsonField<M> kFields[] = {
    {"schemaVersion", &M::schemaVersion},
    {"manifestType", &M::manifestType},
    {"keyId", &M::keyId},
    {"channel", &M::channel},
    {"environment", &M::environment},
    {"version", &M::version},
    {"releaseSequence", &M::releaseSequence},
    {"minimumClientReleaseSequence", &M::minimumClientReleaseSequence},
    {"createdAtUtc", &M::createdAtUtc},
    {"expiresAtUtc", &M::expiresAtUtc},
    {"minimumLauncherVersion", &M::minimumLauncherVersion},
    {"protocolVersion", &M::protocolVersion},
    {"minimumProtocolVersion", &M::minimumProtocolVersion},
    {"contentVersion", &M::contentVersion},
    {"minimumContentVersion", &M::minimumContentVersion},
    {"clientArchive", &M::clientArchive},
    {"clientSha256", &M::clientSha256},
    {"clientSize", &M::clientSize},
    {"fileManifest", &M::fileManifest},
    {"fileManifestSha256", &M::fileManifestSha256},
    {"fileManifestSize", &M::fileManifestSize},
    {"clientFilesTotalSize", &M::clientFilesTotalSize},
    {"launcherArchive", &M::launcherArchive},
    {"launcherSha256", &M::launcherSha256},
    {"launcherSize", &M::launcherSize},
    {"launcherExeSha256", &M::launcherExeSha256},
    {"executable", &M::executable},
    {"backendUrl", &M::backendUrl},
    {"fishnetAddress", &M::fishnetAddress},
    {"fishnetPort", &M::fishnetPort},
    {"arguments", &M::arguments},
    {"patchNotes", &M::patchNotes},
};
// Fixes the count at the 32 fields of LatestReleaseManifest, so adding or dropping an entry does
// not compile until this number changes too.
static_assert(std::size(kFields) == 32);

std::unexpected<LauncherError> refuse(std::string_view message) { return fail(ErrorKind::releaseTrust, message); }

// 1 <= minimum <= value, with value itself not 0.
bool is_compatible_range(std::uint32_t value, std::uint32_t minimum, std::uint32_t supported) {
    // Beyond its range, value must equal the version this launcher supports. For example, value 3,
    // minimum 2 and supported 3 pass; supported 4 fails, and so does minimum 0.
    return value != 0 && minimum >= 1 && minimum <= value && value == supported;
}

}  // namespace

// Any reader failure becomes one generic fault. The reader does not say which key or type was
// wrong.
json::Read<LatestReleaseManifest> read_latest_manifest_record(json::StrictReader& reader) {
    LatestReleaseManifest manifest;
    if (!read_record_from<M>(reader, kFields, manifest)) {
        return std::unexpected(json::JsonFault{"not an object of the record's keys with values of their types"});
    }
    return manifest;
}

json::Value latest_manifest_record(const LatestReleaseManifest& manifest) {
    json::Value record = json::Value::object();
    write_record_fields<M>(manifest, kFields, record);
    return record;
}

Result<VerifiedLatestManifest> verify_latest_manifest(const ReleaseVerifier& verifier, std::string_view document,
                                                      std::string_view signature_document, UtcInstant now,
                                                      KeyAuthorizationMode mode) {
    // The envelope is read first so that the Ed25519 step and the SHA-256 of the document can run
    // beside the document's reading; the failures are still reported in the order of the checks.
    auto envelope = parse_signature_envelope(signature_document);
    // Set only when the envelope parsed and its own key id is authorised. Otherwise the digest and
    // signature are computed later, one after the other.
    std::optional<SignatureCheckAhead> ahead;
    if (envelope) {
        if (auto key = authorize_release_key(verifier, envelope->keyId, now, mode); key) {
            ahead.emplace(document, *envelope, kLatestFileName, kLatestContext, *key);
        }
    }
    auto manifest =
        read_canonical_document(document, kLatestManifestName, read_latest_manifest_record, latest_manifest_record);
    // The document is checked before the envelope, so a broken document is reported even when the
    // signature file is also broken.
    if (!manifest) return std::unexpected(manifest.error());
    if (!envelope) return std::unexpected(envelope.error());
    if (manifest->keyId != envelope->keyId) return refuse(kLatestKeyIdsDiffer);
    // This authorises the same key id as the envelope, since the two are equal by now. A key that
    // failed for the envelope above fails here with its own error.
    auto key = authorize_release_key(verifier, manifest->keyId, now, mode);
    if (!key) return std::unexpected(key.error());
    auto created = parse_canonical_utc_timestamp(manifest->createdAtUtc);
    if (!created) return std::unexpected(created.error());
    if (*created < key->activatedAtUtc) return refuse(kLatestPredatesKey);
    // The digest is returned with the record, and check_ledger_baseline compares it when the
    // sequence is unchanged.
    std::string digest = ahead ? ahead->document_sha256() : sha256_hex(document);
    auto signature = verify_detached_signature(document, digest, *envelope, kLatestFileName, kLatestContext, *key,
                                               ahead ? &*ahead : nullptr);
    if (!signature) return std::unexpected(signature.error());
    return VerifiedLatestManifest{std::move(*manifest), std::move(digest), std::move(*key)};
}

Result<void> check_release_document_identity(const LatestReleaseManifest& manifest, const ReleaseTrustPolicy& policy) {
    if (manifest.schemaVersion != 1 || manifest.manifestType != kLatestManifestType ||
        !is_release_identifier(manifest.keyId) || manifest.channel != policy.channel ||
        manifest.environment != policy.environment || !is_release_identifier(manifest.version) ||
        manifest.releaseSequence == 0) {
        return refuse(kIdentityInvalid);
    }
    // version must also pass the release path rule, so that it can serve as a path segment.
    return check_release_path(manifest.version);
}

Result<void> check_latest_manifest_policy(const ReleaseTrustPolicy& policy, const LatestReleaseManifest& manifest,
                                          UtcInstant now, bool check_clock) {
    if (auto identity = check_release_document_identity(manifest, policy); !identity) return identity;
    // For example, with releaseSequence 10, a minimum of 0 or 11 is refused, and any minimum from
    // 1 to 10 passes.
    if (manifest.minimumClientReleaseSequence < 1 || manifest.minimumClientReleaseSequence > manifest.releaseSequence) {
        return refuse(kMinimumClientSequenceInvalid);
    }
    auto created = parse_canonical_utc_timestamp(manifest.createdAtUtc);
    if (!created) return std::unexpected(created.error());
    auto expires = parse_canonical_utc_timestamp(manifest.expiresAtUtc);
    if (!expires) return std::unexpected(expires.error());
    // The lifetime must be longer than zero and no longer than kMaximumValidity, whatever the
    // clock says.
    if (*expires <= *created || *expires - *created > kMaximumValidity) return refuse(kValidityIntervalInvalid);
    // When checked, creation may be at most kCreationAllowance ahead of now. Expiry is exclusive:
    // now equal to expiresAtUtc is already refused.
    if (check_clock && (*created - kCreationAllowance > now || now >= *expires)) return refuse(kNotCurrentlyValid);

    const auto minimum_launcher = parse_dotted_version(manifest.minimumLauncherVersion);
    if (!minimum_launcher) return refuse(kMinimumLauncherVersionInvalid);
    const auto launcher = parse_dotted_version(policy.launcherVersion);
    // An unparsable launcher version of our own is refused the same way as one that is too old.
    // For example, a minimum of 2.1.0 refuses launcher 2.0.9.
    if (!launcher || compare_dotted_versions(*minimum_launcher, *launcher) > 0) return refuse(kNewerLauncherRequired);

    if (!is_compatible_range(manifest.protocolVersion, manifest.minimumProtocolVersion,
                             policy.supportedProtocolVersion) ||
        !is_compatible_range(manifest.contentVersion, manifest.minimumContentVersion, policy.supportedContentVersion)) {
        return refuse(kCompatibilityInvalid);
    }

    // Every check in the list is run when the list is built, before the loop. The loop then
    // returns the first failure in list order.
    for (auto check : {check_artifact_location(manifest.clientArchive),
                       check_artifact_digest(manifest.clientSha256, manifest.clientSize),
                       check_artifact_location(manifest.fileManifest),
                       check_artifact_digest(manifest.fileManifestSha256, manifest.fileManifestSize)}) {
        if (!check) return check;
    }
    // This must be positive because the client file manifest's entry sizes must later sum to
    // exactly this value.
    if (manifest.clientFilesTotalSize == 0) return refuse(kClientTotalNotPositive);
    for (auto check : {check_artifact_location(manifest.launcherArchive),
                       check_artifact_digest(manifest.launcherSha256, manifest.launcherSize)}) {
        if (!check) return check;
    }
    // The executable's digest is given with no size, so only its lowercase hex form is checked.
    if (!is_lowercase_sha256_hex(manifest.launcherExeSha256)) return refuse(kLauncherExeDigestInvalid);
    for (auto check : {check_release_path(manifest.executable),
                       check_canonical_https_url(manifest.backendUrl, false, true),
                       check_artifact_location(manifest.patchNotes)}) {
        if (!check) return check;
    }
    // The host must be in canonical form and the port nonzero. Both faults give the same message.
    if (!is_canonical_host_name(manifest.fishnetAddress) || manifest.fishnetPort == 0) {
        return refuse(kFishNetEndpointInvalid);
    }
    return {};
}

Result<void> check_key_transition_floor(std::uint64_t release_sequence, std::uint64_t minimum_client_release_sequence,
                                        const ReleaseSigningKey& key) {
    // The key sets two floors: one for the release sequence and one for its minimum client
    // sequence. Both must be met.
    if (release_sequence < key.releaseFloor || minimum_client_release_sequence < key.clientFloor) {
        return refuse(kBelowKeyFloor);
    }
    return {};
}

Result<void> check_ledger_baseline(const ReleaseTrustPolicy& policy, const VerifiedLatestManifest& verified) {
    // When there is no ledger, nothing earlier has been recorded to compare with.
    if (!policy.ledger) return {};
    const auto& baseline = *policy.ledger;
    const auto& manifest = verified.manifest;
    // The same sequence is allowed only when its bytes are the same, shown by an equal digest. For
    // example, with baseline 7 and digest X, sequence 7 with X passes, sequence 7 with another
    // digest fails, and 8 passes.
    const bool sequence_allowed = manifest.releaseSequence > baseline.releaseSequence ||
                                  (manifest.releaseSequence == baseline.releaseSequence &&
                                   verified.digest == baseline.digest);
    // The minimum client sequence may never drop below the one already recorded, even when the
    // release sequence rises.
    if (!sequence_allowed || manifest.minimumClientReleaseSequence < baseline.minimumClientReleaseSequence) {
        return refuse(kViolatesLedger);
    }
    return {};
}

}  // namespace torvane::release
