#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/json_reader.hpp"
#include "core/strict_json.hpp"
#include "core/utc_timestamp.hpp"
#include "release/trust_policy.hpp"

// The latest-release document "latest.json": the record, its verification against the trust
// policy and its signature "latest.json.sig", and the rules a verified document must meet. Every
// failure carries kind "releaseTrust" and the sentence the caller reports unchanged.
namespace torvane::release {

inline constexpr std::string_view kLatestManifestName = "latest manifest";
inline constexpr std::string_view kLatestFileName = "latest.json";
inline constexpr std::string_view kLatestManifestType = "latest";

inline constexpr std::string_view kLatestKeyIdsDiffer = "Latest manifest and envelope key ids differ.";
inline constexpr std::string_view kLatestPredatesKey = "Latest manifest predates its signing key.";
inline constexpr std::string_view kIdentityInvalid = "Release document identity is invalid.";
inline constexpr std::string_view kMinimumClientSequenceInvalid = "Minimum client release sequence is invalid.";
inline constexpr std::string_view kValidityIntervalInvalid = "Latest manifest validity interval is invalid.";
inline constexpr std::string_view kNotCurrentlyValid = "Latest manifest is not currently valid.";
inline constexpr std::string_view kMinimumLauncherVersionInvalid = "Minimum launcher version is invalid.";
inline constexpr std::string_view kNewerLauncherRequired = "Release requires a newer launcher.";
inline constexpr std::string_view kCompatibilityInvalid = "Release compatibility policy is invalid.";
inline constexpr std::string_view kClientTotalNotPositive = "Client file total must be positive.";
inline constexpr std::string_view kLauncherExeDigestInvalid = "Launcher executable digest is invalid.";
inline constexpr std::string_view kFishNetEndpointInvalid = "FishNet endpoint is invalid.";
inline constexpr std::string_view kBelowKeyFloor = "Release is below its signing-key transition floor.";
inline constexpr std::string_view kViolatesLedger = "Latest manifest violates the authoritative ledger baseline.";

// The longest a document may stay valid after its creation.
inline constexpr std::chrono::seconds kMaximumValidity{1'209'600};

// The 32 fields in their canonical order.
struct LatestReleaseManifest {
    std::uint32_t schemaVersion = 0;
    std::string manifestType;
    std::string keyId;
    std::string channel;
    std::string environment;
    std::string version;
    std::uint64_t releaseSequence = 0;
    std::uint64_t minimumClientReleaseSequence = 0;
    std::string createdAtUtc;
    std::string expiresAtUtc;
    std::string minimumLauncherVersion;
    std::uint32_t protocolVersion = 0;
    std::uint32_t minimumProtocolVersion = 0;
    std::uint32_t contentVersion = 0;
    std::uint32_t minimumContentVersion = 0;
    std::string clientArchive;
    std::string clientSha256;
    std::uint64_t clientSize = 0;
    std::string fileManifest;
    std::string fileManifestSha256;
    std::uint64_t fileManifestSize = 0;
    std::uint64_t clientFilesTotalSize = 0;
    std::string launcherArchive;
    std::string launcherSha256;
    std::uint64_t launcherSize = 0;
    std::string launcherExeSha256;
    std::string executable;
    std::string backendUrl;
    std::string fishnetAddress;
    std::uint16_t fishnetPort = 0;
    std::string arguments;
    std::string patchNotes;

    friend bool operator==(const LatestReleaseManifest&, const LatestReleaseManifest&) = default;
};

// A document that passed `verify_latest_manifest`: the record, the SHA-256 of its exact bytes and the
// key that signed it.
struct VerifiedLatestManifest {
    LatestReleaseManifest manifest;
    std::string digest;
    ReleaseSigningKey key;
};

// The record reader: an object of exactly the 32 keys with values of their types and ranges, or an
// array of the 32 values in order (which the canonical comparison then refuses).
json::Read<LatestReleaseManifest> read_latest_manifest_record(json::StrictReader& reader);
// The record as a value in canonical key order.
json::Value latest_manifest_record(const LatestReleaseManifest& manifest);

// Form, envelope, key authorization at `now` for `mode`, creation not before the key's activation,
// then the signature over "latest.json" in the "latest" context.
Result<VerifiedLatestManifest> verify_latest_manifest(const ReleaseVerifier& verifier, std::string_view document,
                                                      std::string_view signature_document, UtcInstant now,
                                                      KeyAuthorizationMode mode);

// Schema, type, key id, channel and environment of the policy, version and a sequence above 0.
Result<void> check_release_document_identity(const LatestReleaseManifest& manifest, const ReleaseTrustPolicy& policy);

// Identity, sequences, validity window (against `now` only when `check_clock`), launcher and
// compatibility versions, artifacts, executable, service endpoints.
Result<void> check_latest_manifest_policy(const ReleaseTrustPolicy& policy, const LatestReleaseManifest& manifest,
                                          UtcInstant now, bool check_clock);

// The sequences are not below the floors of the key that signed them.
Result<void> check_key_transition_floor(std::uint64_t release_sequence, std::uint64_t minimum_client_release_sequence,
                                        const ReleaseSigningKey& key);

// Not below the channel's baseline release; at the baseline's own sequence only the baseline itself.
Result<void> check_ledger_baseline(const ReleaseTrustPolicy& policy, const VerifiedLatestManifest& verified);

}  // namespace torvane::release
