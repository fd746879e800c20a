#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json_reader.hpp"
#include "core/strict_json.hpp"
#include "core/utc_timestamp.hpp"
#include "release/latest_manifest.hpp"
#include "release/trust_policy.hpp"

// The signed client file manifest: every game file of one release with its digest, size and
// address, authorised by the latest-release document's length and digest and signed on its own.
// Every failure carries kind "releaseTrust" and the sentence the caller reports unchanged.
namespace torvane::release {

inline constexpr std::string_view kClientFileManifestName = "client file manifest";
inline constexpr std::string_view kClientFilesManifestType = "client-files";
inline constexpr std::size_t kMaxClientFiles = 100'000;

inline constexpr std::string_view kNotAuthorizedByLatest = "Client file manifest is not authorized by latest.json.";
inline constexpr std::string_view kClientKeyIdsDiffer = "Client manifest and envelope key ids differ.";
inline constexpr std::string_view kClientPredatesKey = "Client manifest predates its signing key.";
inline constexpr std::string_view kClientIdentityMismatch = "Client manifest identity does not match latest.json.";
inline constexpr std::string_view kClientFileCountInvalid = "Client manifest file count is invalid.";
inline constexpr std::string_view kClaimsReceiptNamespace = "Client manifest claims the reserved receipt namespace.";
inline constexpr std::string_view kPathsNotSorted = "Client manifest paths are not ordinal-sorted.";
inline constexpr std::string_view kPathCollision = "Client manifest contains a Windows path collision.";
inline constexpr std::string_view kClientFileDigestInvalid = "Client file digest is invalid.";
inline constexpr std::string_view kClientTotalOverflowed = "Client file total overflowed.";
inline constexpr std::string_view kTotalOrExecutableInvalid = "Client file total or executable declaration is invalid.";

struct SignedClientFileEntry {
    std::string path;
    std::string sha256;
    std::uint64_t size = 0;
    std::string url;

    friend bool operator==(const SignedClientFileEntry&, const SignedClientFileEntry&) = default;
};

// The 14 fields in their canonical order.
struct SignedClientFileManifest {
    std::uint32_t schemaVersion = 0;
    std::string manifestType;
    std::string keyId;
    std::string channel;
    std::string environment;
    std::string version;
    std::uint64_t releaseSequence = 0;
    std::string createdAtUtc;
    std::string expiresAtUtc;
    std::uint32_t protocolVersion = 0;
    std::uint32_t contentVersion = 0;
    std::string basePath;
    std::uint64_t totalSize = 0;
    std::vector<SignedClientFileEntry> files;

    friend bool operator==(const SignedClientFileManifest&, const SignedClientFileManifest&) = default;
};

// The record reader: objects of exactly their keys (or arrays of their values in order, which the
// canonical comparison then refuses), values of their types and ranges.
json::Read<SignedClientFileManifest> read_signed_client_manifest_record(json::StrictReader& reader);
// The record as a value in canonical key order.
json::Value signed_client_manifest_record(const SignedClientFileManifest& manifest);

// The canonical text of the record, written straight from it: the bytes `write_canonical_json` gives
// for `signed_client_manifest_record`, without building the value of up to 100,000 entries first.
std::string canonical_client_manifest_text(const SignedClientFileManifest& manifest);

// The canonical compact text of the record before "+" is written as "\u002B".
std::string serialize_signed_client_manifest(const SignedClientFileManifest& manifest);

// The name the manifest is signed under and kept as in a receipt: the last "/"-separated segment of
// the latest-release document's "fileManifest", as written.
std::string_view client_manifest_file_name(std::string_view file_manifest);

// The key under which two paths are the same file for a case-insensitive file system: Unicode NFC,
// then each code point replaced by its full lower-case mapping on its own.
std::string path_collision_key(std::string_view path);

// The file list's signing key `key_id` authorised at `now` for `mode`, and its creation time
// `created_at_utc` not before the key's activation: the key.
Result<ReleaseSigningKey> authorize_client_manifest_key(const ReleaseVerifier& verifier, std::string_view key_id,
                                                        std::string_view created_at_utc, UtcInstant now,
                                                        KeyAuthorizationMode mode);

// Authorisation by the latest-release document's length and digest before anything is parsed, then
// form, envelope, key at `now` for `mode`, creation not before the key's activation, the signature in
// the "client-files" context under `signed_file`, and the identity and entry rules.
Result<SignedClientFileManifest> verify_client_file_manifest(const ReleaseVerifier& verifier,
                                                             const VerifiedLatestManifest& latest,
                                                             std::string_view document,
                                                             std::string_view signature_document,
                                                             std::string_view signed_file, UtcInstant now,
                                                             KeyAuthorizationMode mode);

// Identity against the policy and the latest-release document, then every entry in order: path
// rule, receipt namespace, ordinal order, collision key, digest, address, total; then the totals
// and the executable.
Result<void> validate_signed_client_manifest(const ReleaseTrustPolicy& policy, const SignedClientFileManifest& manifest,
                                             const LatestReleaseManifest& latest);

}  // namespace torvane::release
