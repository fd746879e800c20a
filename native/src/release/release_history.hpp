#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/channel.hpp"
#include "core/error.hpp"
#include "core/utc_timestamp.hpp"
#include "release/latest_manifest.hpp"
#include "release/signed_receipt.hpp"
#include "release/trust_policy.hpp"

// The trusted history of the installed releases, rebuilt from their receipts each time it is
// needed, the acceptance of a freshly fetched latest-release document against it, and the offline
// verification of an installed version before it is played. Every failure carries kind
// "releaseTrust".
namespace torvane::release {

inline constexpr std::string_view kHistoryNotInspected = "Installed release history could not be inspected.";
inline constexpr std::string_view kReceiptRootNotInspected = "Installed receipt root could not be inspected.";
inline constexpr std::string_view kReceiptRootNotTrusted = "Installed receipt root is not a trusted directory.";
inline constexpr std::string_view kHistoricalIdentityInvalid = "Historical release identity is invalid.";
inline constexpr std::string_view kReceiptVersionMismatch =
    "Installed receipt identity does not match its version directory.";
inline constexpr std::string_view kHistorySequenceFork = "Trusted release history contains a sequence fork.";
inline constexpr std::string_view kLowersClientFloor = "Latest manifest lowers the trusted client floor.";
inline constexpr std::string_view kDowngradeOrFork = "Latest manifest is a downgrade or sequence fork.";
inline constexpr std::string_view kLowersNumericVersion = "Latest manifest lowers the numeric client version.";
inline constexpr std::string_view kReceiptNotActiveVersion = "Installed release receipt does not match the active version.";
inline constexpr std::string_view kBelowOrAbsentFromHistory =
    "Installed release is below or absent from authoritative history.";

struct ReleaseHistoryEntry {
    std::string version;  // the version folder's name
    std::string digest;   // SHA-256 of its receipt "latest.json"
    std::uint64_t releaseSequence = 0;
    std::uint64_t minimumClientReleaseSequence = 0;

    friend bool operator==(const ReleaseHistoryEntry&, const ReleaseHistoryEntry&) = default;
};

// One entry per version folder of "versions" whose receipt verifies, in listing order. Folders that
// are links, start with "." or hold no ".release" are passed over; releases signed by a revoked key
// are left out. Any damaged or foreign receipt fails the whole scan. No "versions": an empty history.
Result<std::vector<ReleaseHistoryEntry>> load_trusted_release_history(const std::filesystem::path& install_root,
                                                                      const ReleaseVerifier& verifier);

// Everything a document just fetched must pass at `now`: signature and key for a network release,
// the policy rules with the clock, the key floors, the ledger baseline, and no fork, downgrade,
// lowered client floor or lowered numeric version against the history.
Result<VerifiedLatestManifest> accept_latest_manifest(const ReleaseVerifier& verifier, std::string_view document,
                                                      std::string_view signature_document, UtcInstant now,
                                                      const std::vector<ReleaseHistoryEntry>& history);

// The receipt "latest.json" of the installed version: the checks of a fetched document but for the
// clock, so an expired receipt stays valid, and with keys authorised for an installed receipt.
Result<VerifiedLatestManifest> verify_installed_receipt(const ReleaseVerifier& verifier, std::string_view document,
                                                        std::string_view signature_document, UtcInstant now);

// The signed documents of a release that a check for a fresh download (`fetch_signed_release_plan`)
// has just passed in full against `policy`: the latest-release document against the history and the
// client file manifest under it.
struct FreshlyVerifiedDocuments {
    const ReleaseTrustPolicy& policy;
    const SignedReleaseReceipt& documents;
};

// The receipts of `version_dir` against the channel's built-in policy, the clock read once and the
// history of `install_root`: the receipt is the expected version, meets the client floor, is part
// of the history, and its client file manifest receipt verifies.
Result<void> verify_installed_release(const std::filesystem::path& install_root,
                                      const std::filesystem::path& version_dir, std::string_view expected_version,
                                      ReleaseChannel channel);

// The same against a given policy and instant. With `fresh` documents checked against an equal
// policy, whose latest-release document has the bytes of the receipt "latest.json": when the client
// file manifest receipt and its signature hold exactly the fresh documents' bytes, they are not
// parsed and verified again. Every step of that check but one gives the same answer for the same
// bytes under the same policy, whatever the clock and the kind of document, and the fresh check
// passed them: what is left is the key's authorisation at `now` for an installed receipt (a retired
// key is accepted for it, not for a fresh download) and the file list's creation not before the
// key's activation, which are checked as the full check does. Any other receipt is checked in full.
Result<void> verify_installed_release(const std::filesystem::path& install_root,
                                      const std::filesystem::path& version_dir, std::string_view expected_version,
                                      const ReleaseTrustPolicy& policy, UtcInstant now,
                                      std::optional<FreshlyVerifiedDocuments> fresh = std::nullopt);

}  // namespace torvane::release
