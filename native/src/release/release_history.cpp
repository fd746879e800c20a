/*
 * Rebuilds the trusted history of installed releases from each version folder's receipts, accepts
 * a freshly fetched latest-release document against that history, and verifies an installed
 * version offline before it is played. The history scan verifies each receipt in history-scan
 * mode, where the clock plays no part. Acceptance adds the policy, key-floor, ledger and history
 * rules. Offline verification reads the receipts, then the policy, then the clock once, and checks
 * the receipt against the rebuilt history and its client file manifest. That last step can skip
 * re-verifying bytes that a fresh download check has already vouched for.
 */
#include "release/release_history.hpp"


#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <memory>

#include "core/install_layout.hpp"
#include "platform/beneath.hpp"
#include "platform/files.hpp"
#include "release/client_file_manifest.hpp"
#include "release/release_receipts.hpp"
#include "release/release_rules.hpp"

namespace torvane::release {

namespace {

namespace fs = std::filesystem;

// Every refusal in this file carries kind releaseTrust, with the given sentence unchanged.
std::unexpected<LauncherError> refuse(std::string_view message) { return fail(ErrorKind::releaseTrust, message); }

struct LatestReceipts {
    std::string document;
    std::string signature;
};

// The document is read before its signature, each with its own byte limit, and the first read
// failure is returned as it came.
Result<LatestReceipts> read_latest_receipts(const fs::path& receipt_root) {
    auto document = read_release_receipt(receipt_root / kLatestReceiptName, kMaxSignedDocumentBytes);
    if (!document) return std::unexpected(document.error());
    auto signature = read_release_receipt(receipt_root / kLatestSignatureReceiptName, kSignatureReceiptLimit);
    if (!signature) return std::unexpected(signature.error());
    return LatestReceipts{std::move(*document), std::move(*signature)};
}

// The history steps for one version folder that has a receipt root: the entry, nothing for a
// release whose key has been revoked, or the failure that ends the scan.
Result<std::optional<ReleaseHistoryEntry>> read_history_entry(const fs::path& version_dir, std::string_view name,
                                                              const ReleaseVerifier& verifier) {
    const fs::path receipt_root = version_dir / kReceiptFolderName;
    // The status is taken without following a final link, so the receipt root must itself report
    // as a folder. The scan's existence test does follow links, so a linked root gets past it and
    // is refused here, which ends the scan.
    const auto info = platform::path_status(receipt_root, /*follow_last_link=*/false);
    if (!info) return refuse(kReceiptRootNotInspected);
    if (!info->is_folder()) return refuse(kReceiptRootNotTrusted);
    auto receipts = read_latest_receipts(receipt_root);
    if (!receipts) return std::unexpected(receipts.error());
    // The clock plays no part in a history scan: the key need only be known.
    auto verified = verify_latest_manifest(verifier, receipts->document, receipts->signature, UtcInstant{},
                                           KeyAuthorizationMode::historyScan);
    if (!verified) return std::unexpected(verified.error());
    const auto& manifest = verified->manifest;
    // Identity is checked only after the signature holds, so a foreign or malformed receipt fails
    // the whole scan instead of being skipped.
    if (auto identity = check_release_document_identity(manifest, *verifier.policy); !identity) {
        return std::unexpected(identity.error());
    }
    auto created = parse_canonical_utc_timestamp(manifest.createdAtUtc);
    if (!created) return std::unexpected(created.error());
    auto expires = parse_canonical_utc_timestamp(manifest.expiresAtUtc);
    if (!expires) return std::unexpected(expires.error());
    // Only the order of the interval is checked, not the clock. Created and expiring at the same
    // second is refused, and a minimum client sequence of 3 under a release sequence of 2 is
    // refused too.
    if (*expires <= *created || manifest.minimumClientReleaseSequence == 0 ||
        manifest.releaseSequence < manifest.minimumClientReleaseSequence) {
        return refuse(kHistoricalIdentityInvalid);
    }
    auto floor = check_key_transition_floor(manifest.releaseSequence, manifest.minimumClientReleaseSequence,
                                            verified->key);
    if (!floor) return std::unexpected(floor.error());
    // The version folder's name must equal the signed version, so a valid receipt copied into
    // another folder fails the scan.
    if (manifest.version != name) return refuse(kReceiptVersionMismatch);
    // A revoked key is not a failure here: the release is verified but left out of the history.
    if (verified->key.status == ReleaseKeyStatus::revoked) return std::optional<ReleaseHistoryEntry>{};
    return ReleaseHistoryEntry{manifest.version, verified->digest, manifest.releaseSequence,
                               manifest.minimumClientReleaseSequence};
}

// Three rules apply in order: the history must have no fork, the document must not lower any
// entry's client floor, and it must stand against the highest entry.
Result<void> check_against_history(const VerifiedLatestManifest& verified,
                                   const std::vector<ReleaseHistoryEntry>& history) {
    std::map<std::uint64_t, std::string_view> digests;
    for (const auto& entry : history) {
        // A sequence seen twice with different digests is a fork. A repeated sequence with the
        // same digest is allowed.
        auto [where, inserted] = digests.emplace(entry.releaseSequence, entry.digest);
        if (!inserted && where->second != entry.digest) return refuse(kHistorySequenceFork);
    }
    const auto& manifest = verified.manifest;
    for (const auto& entry : history) {
        if (manifest.minimumClientReleaseSequence < entry.minimumClientReleaseSequence) {
            return refuse(kLowersClientFloor);
        }
    }
    const ReleaseHistoryEntry* highest = nullptr;
    // With ">=" the last of several equal sequences wins, and the fork check has already made
    // their digests equal.
    for (const auto& entry : history) {
        if (!highest || entry.releaseSequence >= highest->releaseSequence) highest = &entry;
    }
    // An empty history imposes no downgrade or version rule.
    if (!highest) return {};
    // For example, if the highest entry is sequence 7 with digest D, then sequence 7 with digest D
    // passes as the same release. Sequence 7 with any other digest, or sequence 6, is refused.
    if (manifest.releaseSequence < highest->releaseSequence ||
        (manifest.releaseSequence == highest->releaseSequence && verified.digest != highest->digest)) {
        return refuse(kDowngradeOrFork);
    }
    if (manifest.releaseSequence > highest->releaseSequence) {
        const auto offered = parse_dotted_version(manifest.version);
        const auto installed = parse_dotted_version(highest->version);
        // The numeric rule applies only to a strictly higher sequence, and only when both versions
        // parse. An unparsable version never refuses here.
        if (offered && installed && compare_dotted_versions(*offered, *installed) < 0) {
            return refuse(kLowersNumericVersion);
        }
    }
    return {};
}

// Steps after the receipts are read, the policy is verified and the clock is read.
Result<void> verify_installed_with(const fs::path& install_root, const fs::path& version_dir,
                                   std::string_view expected_version, const LatestReceipts& receipts,
                                   const ReleaseVerifier& verifier, UtcInstant now,
                                   const std::optional<FreshlyVerifiedDocuments>& fresh) {
    const ReleaseTrustPolicy& policy = *verifier.policy;
    // A history scan that fails makes the installed version fail too, even when its own receipt is
    // fine.
    auto history = load_trusted_release_history(install_root, verifier);
    if (!history) return std::unexpected(history.error());
    // The receipt is checked without the clock, so an expired receipt still passes.
    auto verified = verify_installed_receipt(verifier, receipts.document, receipts.signature, now);
    if (!verified) return std::unexpected(verified.error());
    const auto& manifest = verified->manifest;
    if (manifest.version != expected_version) return refuse(kReceiptNotActiveVersion);

    // The floor starts at 1 and takes the highest client floor in the history. With floors 2 and 5
    // and a policy floor of 4, the floor is 5, so a receipt at sequence 4 is refused. Releases
    // left out for a revoked key can never satisfy the membership test.
    std::uint64_t history_floor = 1;
    bool in_history = false;
    for (const auto& entry : *history) {
        history_floor = std::max(history_floor, entry.minimumClientReleaseSequence);
        in_history = in_history || entry.digest == verified->digest;
    }
    const std::uint64_t floor = std::max(history_floor, effective_client_floor(policy, now));
    if (manifest.releaseSequence < floor || !in_history) return refuse(kBelowOrAbsentFromHistory);

    const fs::path receipt_root = version_dir / kReceiptFolderName;
    // The file list's receipt name comes from the signed fileManifest field, and its signature
    // file is that name plus the signature suffix.
    const std::string name(client_manifest_file_name(manifest.fileManifest));
    const fs::path document_file = receipt_root / name;
    const fs::path signature_file = receipt_root / (name + std::string(kSignatureSuffix));
    // The full check only needs to pass, so the verified file list itself is discarded.
    auto check_in_full = [&](std::string_view document, std::string_view signature) -> Result<void> {
        auto files = verify_client_file_manifest(verifier, *verified, document, signature, name, now,
                                                 KeyAuthorizationMode::installedReceipt);
        if (!files) return std::unexpected(files.error());
        return {};
    };
    // The fresh documents vouch only when the policies are equal, the latest-release bytes are
    // identical and the file list name matches.
    const SignedReleaseReceipt* vouching = fresh && fresh->policy == policy &&
                                                   fresh->documents.latest_document == receipts.document &&
                                                   fresh->documents.manifest_file_name == name
                                               ? &fresh->documents
                                               : nullptr;
    if (!vouching) {
        auto document = read_release_receipt(document_file, kMaxSignedDocumentBytes);
        if (!document) return std::unexpected(document.error());
        auto signature = read_release_receipt(signature_file, kSignatureReceiptLimit);
        if (!signature) return std::unexpected(signature.error());
        return check_in_full(*document, *signature);
    }
    // An empty optional stands for the fresh bytes. If either file yields bytes of its own, the
    // pair is checked in full, and the fresh bytes stand in for whichever side is empty.
    auto document = read_release_receipt_unless(document_file, kMaxSignedDocumentBytes, vouching->manifest_document);
    if (!document) return std::unexpected(document.error());
    auto signature = read_release_receipt_unless(signature_file, kSignatureReceiptLimit, vouching->manifest_signature);
    if (!signature) return std::unexpected(signature.error());
    if (*document || *signature) {
        return check_in_full(*document ? std::string_view(**document) : vouching->manifest_document,
                             *signature ? std::string_view(**signature) : vouching->manifest_signature);
    }
    // The fresh documents' bytes: what is left of their check for an installed receipt at `now`.
    // The file list names the key and the creation time of the latest-release document (its
    // identity rule), so both are taken from there.
    auto key = authorize_client_manifest_key(verifier, manifest.keyId, manifest.createdAtUtc, now,
                                             KeyAuthorizationMode::installedReceipt);
    if (!key) return std::unexpected(key.error());
    return {};
}

// The receipts first, then the policy, then one clock reading for every later step.
template <class PolicySource, class Clock>
Result<void> verify_installed(const fs::path& install_root, const fs::path& version_dir,
                              std::string_view expected_version, PolicySource policy_source, Clock clock,
                              const std::optional<FreshlyVerifiedDocuments>& fresh = std::nullopt) {
    // The receipts are read before the policy is built, so a missing receipt fails without
    // building a policy.
    auto receipts = read_latest_receipts(version_dir / kReceiptFolderName);
    if (!receipts) return std::unexpected(receipts.error());
    Result<ReleaseTrustPolicy> policy = policy_source();
    if (!policy) return std::unexpected(policy.error());
    // The provisioning result is itself a Result<void>, so a failure is returned as it is.
    if (auto provisioned = check_release_policy_provisioned(*policy); !provisioned) return provisioned;
    auto verifier = build_release_verifier(*policy);
    if (!verifier) return std::unexpected(verifier.error());
    // The clock is read once here, so every later step judges the same instant.
    return verify_installed_with(install_root, version_dir, expected_version, *receipts, *verifier, clock(), fresh);
}

}  // namespace

Result<std::vector<ReleaseHistoryEntry>> load_trusted_release_history(const fs::path& install_root,
                                                                      const ReleaseVerifier& verifier) {
    std::vector<ReleaseHistoryEntry> history;
    const fs::path versions = install_root / install_layout::kVersionsFolderName;
    // "versions" may be a link the player made, followed once as every reader of it does.
    auto folder = platform::open_folder(versions, /*follow_link=*/true);
    // A missing versions folder means no release has been installed and gives an empty history.
    // Any other open error refuses.
    if (!folder && folder.error() == std::errc::no_such_file_or_directory) return history;
    if (!folder) return refuse(kHistoryNotInspected);
    auto names = platform::list_folder(folder->get());
    if (!names) return refuse(kHistoryNotInspected);
    for (const std::string& listed : *names) {
        const std::string_view name = listed;
        // Names that are empty or start with a dot are never treated as versions.
        if (name.empty() || name.front() == '.') continue;
        const auto info = platform::entry_status(folder->get(), listed);
        if (!info) return refuse(kHistoryNotInspected);
        if (!info->is_folder()) continue;
        const fs::path version_dir = versions / name;
        // A folder without a receipt is not a release.
        if (!platform::path_status(version_dir / kReceiptFolderName, /*follow_last_link=*/true)) continue;
        auto entry = read_history_entry(version_dir, name, verifier);
        if (!entry) return std::unexpected(entry.error());
        // An entry left empty for a revoked key adds nothing, and the scan goes on.
        if (*entry) history.push_back(std::move(**entry));
    }
    return history;
}

Result<VerifiedLatestManifest> accept_latest_manifest(const ReleaseVerifier& verifier, std::string_view document,
                                                      std::string_view signature_document, UtcInstant now,
                                                      const std::vector<ReleaseHistoryEntry>& history) {
    auto verified = verify_latest_manifest(verifier, document, signature_document, now,
                                           KeyAuthorizationMode::networkRelease);
    if (!verified) return verified;
    const ReleaseTrustPolicy& policy = *verifier.policy;
    // Every check in the list is evaluated before the loop starts, so all four always run. The
    // first failure in list order is the one reported.
    for (auto check : {check_latest_manifest_policy(policy, verified->manifest, now, true),
                       check_key_transition_floor(verified->manifest.releaseSequence,
                                                  verified->manifest.minimumClientReleaseSequence, verified->key),
                       check_ledger_baseline(policy, *verified), check_against_history(*verified, history)}) {
        if (!check) return std::unexpected(check.error());
    }
    return verified;
}

Result<VerifiedLatestManifest> verify_installed_receipt(const ReleaseVerifier& verifier, std::string_view document,
                                                        std::string_view signature_document, UtcInstant now) {
    auto verified = verify_latest_manifest(verifier, document, signature_document, now,
                                           KeyAuthorizationMode::installedReceipt);
    if (!verified) return verified;
    const ReleaseTrustPolicy& policy = *verifier.policy;
    // These are the same checks as for a fresh document, but with the clock off and no history
    // rule.
    for (auto check : {check_latest_manifest_policy(policy, verified->manifest, now, false),
                       check_key_transition_floor(verified->manifest.releaseSequence,
                                                  verified->manifest.minimumClientReleaseSequence, verified->key),
                       check_ledger_baseline(policy, *verified)}) {
        if (!check) return std::unexpected(check.error());
    }
    return verified;
}

Result<void> verify_installed_release(const fs::path& install_root, const fs::path& version_dir,
                                      std::string_view expected_version, ReleaseChannel channel) {
    // The built-in policy of the channel is used, and the system clock is floored to whole
    // seconds.
    return verify_installed(
        install_root, version_dir, expected_version, [&] { return build_release_trust_policy(channel); },
        [] { return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()); });
}

Result<void> verify_installed_release(const fs::path& install_root, const fs::path& version_dir,
                                      std::string_view expected_version, const ReleaseTrustPolicy& policy,
                                      UtcInstant now, std::optional<FreshlyVerifiedDocuments> fresh) {
    // The given policy and instant are passed through as they are, and fresh documents are
    // forwarded for the vouching shortcut.
    return verify_installed(
        install_root, version_dir, expected_version, [&]() -> Result<ReleaseTrustPolicy> { return policy; },
        [now] { return now; }, fresh);
}

}  // namespace torvane::release
