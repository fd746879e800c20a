/*
 * Tests installed release receipts and the trusted history built from them. It covers bounded
 * reading of receipt files and the names allowed for a client file manifest receipt. It covers
 * scanning the folders under versions into history entries and accepting a fetched latest manifest
 * against such entries. It also covers verifying one installed release against its receipts, the
 * history, and documents already checked in the same run. A fixture holds the signing set, a
 * policy copied from it and a temporary root. install writes a signed release's receipts under
 * versions/<folder>/.release, and outcome reduces each result to its message, empty on success.
 */
#include "release/release_history.hpp"

#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "release/client_file_manifest.hpp"
#include "release/release_receipts.hpp"
#include "release/signature.hpp"
#include "signed_release.hpp"

namespace torvane::release {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::JsonEdit;
using testing::outcome;
using testing::ReleaseSigning;
using testing::SignedRelease;
using testing::TempFolder;
using testing::utc;
using testing::write_text;

// One minute after the standard record's creation, well inside its validity window.
const UtcInstant kNow = utc(testing::kCreated) + 60s;

// Edit setting version, release sequence and client minimum; the arguments are captured by value
// so the edit outlives them.
JsonEdit release_of(std::string version, std::uint64_t sequence, std::uint64_t client_minimum) {
    return [=](json::Value& r) {
        r["version"] = version;
        r["releaseSequence"] = sequence;
        r["minimumClientReleaseSequence"] = client_minimum;
    };
}

TEST(ReleaseReceipt, IsReadOnlyAsABoundedRegularFileThatIsNoLink) {
    TempFolder folder;
    // One file at exactly the limit, one a byte over, an empty one, a symbolic link, a folder and
    // a FIFO. Every kind of entry the reader must refuse or accept is present.
    write_text(folder / "exact", std::string(kSignatureReceiptLimit, 'x'));
    write_text(folder / "over", std::string(kSignatureReceiptLimit + 1, 'x'));
    write_text(folder / "empty", "");
    fs::create_symlink(folder / "exact", folder / "link");
    fs::create_directory(folder / "folder");
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);

    struct Case { std::string_view name; std::string_view file; std::string_view message; std::size_t size; };
    const Case cases[] = {
        {"exactly at the limit", "exact", "", kSignatureReceiptLimit},
        {"an empty file", "empty", "", 0},
        {"one byte over the limit", "over", kReceiptNotBoundedRegular, 0},
        {"a symbolic link to a good file", "link", kReceiptNotBoundedRegular, 0},
        {"a folder", "folder", kReceiptNotBoundedRegular, 0},
        {"a FIFO", "fifo", kReceiptNotBoundedRegular, 0},
        {"missing", "missing", kReceiptMissing, 0},
    };
    // A file that holds more than its reported size, as one that grew after it was looked at.
    EXPECT_EQ(outcome(read_release_receipt("/proc/self/status", 16)), kReceiptExceedsLimit);
    // Compared with what it was expected to hold at its reported size, it is read again whole.
    EXPECT_EQ(outcome(read_release_receipt_unless("/proc/self/status", 16, "")), kReceiptExceedsLimit);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Reads each entry with the signature receipt limit; only a regular file no larger than
        // the limit, reached without a link, yields bytes.
        auto bytes = read_release_receipt(folder / c.file, kSignatureReceiptLimit);
        EXPECT_EQ(outcome(bytes), c.message);
        if (bytes) {
            EXPECT_EQ(bytes->size(), c.size);
        } else {
            // Every refusal in the table is of the release-trust kind, including a missing file.
            EXPECT_EQ(bytes.error().kind, ErrorKind::releaseTrust);
        }
        // The same refusals when it is compared with what it should hold; only bytes that differ are kept.
        const std::string expected(c.size, 'x');
        // The comparing reader returns an empty optional when the file holds exactly the expected
        // bytes, and the bytes themselves otherwise.
        auto same = read_release_receipt_unless(folder / c.file, kSignatureReceiptLimit, expected);
        EXPECT_EQ(outcome(same), c.message);
        if (same) {
            // Equal bytes give no value, so nothing needs to be kept.
            EXPECT_FALSE(*same);
        }
        // Expected plus one byte never matches, so the file's own bytes come back. value_or turns
        // an unexpected empty result into a four-byte string, which fails the size check.
        auto differing = read_release_receipt_unless(folder / c.file, kSignatureReceiptLimit, expected + "y");
        EXPECT_EQ(outcome(differing), c.message);
        if (differing) {
            EXPECT_EQ(differing->value_or("none").size(), c.size);
        }
    }
}

TEST(ClientManifestReceiptName, RefusesNamesThatCannotBeKeptBesideTheLatestReceipts) {
    struct Case { std::string_view name; bool accepted; };
    const Case cases[] = {
        {"client-files-2.0.json", true},
        {"Latest.json", true},  // file names are case-sensitive here
        {"latest.json", false},
        {"latest.json.sig", false},
        {" client-files.json", false},
        {"client-files.json\xC2\xA0", false},
        {"files.json?v=2", true},
        {"files:2.json", false},
    };
    // Refused names include the latest receipts' own names, names with leading or trailing space,
    // and a colon, while a question mark and another letter case pass. Every refusal carries
    // kManifestNameNotReceipt.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto checked = check_client_manifest_receipt_name(c.name);
        EXPECT_EQ(checked.has_value(), c.accepted);
        if (!checked) {
            EXPECT_EQ(checked.error().message, kManifestNameNotReceipt);
        }
    }
}

class ReleaseHistory : public ::testing::Test {
protected:
    // Builds the verifier from policy_ on each call, so a test that reassigns policy_ is scanned
    // under the new policy.
    Result<std::vector<ReleaseHistoryEntry>> history() {
        auto verifier = build_release_verifier(policy_);
        EXPECT_TRUE(verifier);
        return load_trusted_release_history(root_.path(), *verifier);
    }

    std::string scan() { return outcome(history()); }

    void install(std::string_view folder, const SignedRelease& release) {
        ReleaseSigning::install_receipts(root_.path(), folder, release);
    }

    // Receipts of a version live in a .release folder inside its folder under versions.
    fs::path receipts(std::string_view folder) const { return root_ / "versions" / std::string(folder) / ".release"; }

    // Verifies against policy_ directly at the given clock, which defaults to kNow.
    std::string verify_installed(std::string_view folder, std::string_view expected, UtcInstant now = kNow) {
        return outcome(verify_installed_release(root_.path(), root_ / "versions" / std::string(folder), expected,
                                                policy_, now));
    }

    // Declared before policy_, which is initialised from it; members initialise in declaration
    // order, so swapping the two would read an unbuilt signing set.
    ReleaseSigning signing_;
    ReleaseTrustPolicy policy_ = signing_.policy();
    TempFolder root_;
};

TEST_F(ReleaseHistory, HoldsEveryVersionWithAVerifiedReceipt) {
    // A root with no versions folder yields an empty history rather than an error.
    auto empty = history();
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());

    const SignedRelease older = signing_.release(release_of("1.0", 3, 1));
    install("1.0", older);
    install("2.0", signing_.release());
    // Passed over without a message.
    fs::create_directories(root_ / "versions" / "3.0");
    install(".staging-4.0-op", signing_.release(release_of("4.0", 9, 1)));
    write_text(root_ / "versions" / "plain-file", "x");
    fs::create_directory_symlink(root_ / "versions" / "1.0", root_ / "versions" / "linked");

    auto found = history();
    ASSERT_TRUE(found) << found.error().message;
    // Only 1.0 and 2.0 remain after those are skipped.
    ASSERT_EQ(found->size(), 2u);
    // The order of entries is not assumed, so 1.0 is picked out by its version.
    const auto& first = found->at(0).version == "1.0" ? found->at(0) : found->at(1);
    // An entry holds version, digest of the latest receipt's bytes, release sequence and client
    // minimum.
    EXPECT_EQ(first, (ReleaseHistoryEntry{"1.0", sha256_hex(older.latest.document), 3, 1}));
}

TEST_F(ReleaseHistory, OneDamagedOrForeignReceiptFailsTheScan) {
    struct Case {
        std::string_view name;
        std::function<void()> damage;
        std::string_view message;
    };
    const auto good = signing_.release();
    const Case cases[] = {
        {"receipt root that is a link",
         [&] {
             // "../elsewhere" puts a valid receipt set beside versions, for the link below to
             // point at.
             ReleaseSigning::install_receipts(root_.path(), "../elsewhere", good);
             fs::create_directories(root_ / "versions" / "2.0");
             // The .release folder of 2.0 is a link to those receipts and is refused as a receipt
             // root, though its target is valid.
             fs::create_directory_symlink(root_ / "elsewhere" / ".release", receipts("2.0"));
         },
         kReceiptRootNotTrusted},
        {"receipt root that is a file", [&] { write_text(receipts("2.0"), "x"); }, kReceiptRootNotTrusted},
        {"latest.json that is a link",
         [&] {
             install("2.0", good);
             write_text(root_ / "good-latest.json", good.latest.document);
             fs::remove(receipts("2.0") / "latest.json");
             fs::create_symlink(root_ / "good-latest.json", receipts("2.0") / "latest.json");
         },
         kReceiptNotBoundedRegular},
        {"latest.json.sig one byte over its limit",
         [&] {
             install("2.0", good);
             write_text(receipts("2.0") / "latest.json.sig", std::string(kSignatureReceiptLimit + 1, ' '));
         },
         kReceiptNotBoundedRegular},
        {"a damaged signature",
         [&] {
             install("2.0", good);
             write_text(receipts("2.0") / "latest.json.sig", "{}");
         },
         "signature envelope is invalid JSON."},
        {"a signature with a NUL after it",
         [&] {
             install("2.0", good);
             write_text(receipts("2.0") / "latest.json.sig", good.latest.signature + std::string(1, '\0'));
         },
         "signature envelope is invalid JSON."},
        {"a latest.json with a NUL after it",
         [&] {
             install("2.0", good);
             write_text(receipts("2.0") / "latest.json", good.latest.document + std::string(1, '\0'));
         },
         "latest manifest is invalid JSON."},
        {"folder name other than the version", [&] { install("2.0-old", good); }, kReceiptVersionMismatch},
        {"folder name in other letter case",
         [&] { install("REL-A", signing_.release([](json::Value& r) { r["version"] = "rel-a"; })); },
         kReceiptVersionMismatch},
        {"expiry not after creation",
         [&] { install("2.0", signing_.release([](json::Value& r) { r["expiresAtUtc"] = r["createdAtUtc"]; })); },
         kHistoricalIdentityInvalid},
        {"another channel",
         [&] { install("2.0", signing_.release([](json::Value& r) { r["channel"] = "stable"; })); },
         kIdentityInvalid},
        {"versions that is a file", [&] { write_text(root_ / "versions", "x"); }, kHistoryNotInspected},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from a root without versions or leftovers of the previous case, so
        // exactly one damage is present each time.
        fs::remove_all(root_ / "versions");
        fs::remove_all(root_ / "good-latest.json");
        fs::remove_all(root_ / "elsewhere");
        c.damage();
        // A single bad entry fails the whole scan with that entry's message instead of being
        // skipped.
        EXPECT_EQ(scan(), c.message);
    }
}

TEST_F(ReleaseHistory, LeavesOutReleasesOfARevokedKey) {
    signing_.add_key("test-revoked", "2025-06-01T00:00:00Z", 1, ReleaseKeyStatus::revoked);
    policy_ = signing_.policy();
    // Moves the just-added revoked key from the end to the front, so keys run oldest first.
    std::rotate(policy_.keys.begin(), policy_.keys.end() - 1, policy_.keys.end());  // oldest first
    // The 1.0 release is signed by the revoked key, and 2.0 by the current one.
    install("1.0", signing_.release(release_of("1.0", 3, 1), {}, "test-revoked"));
    install("2.0", signing_.release());
    auto found = history();
    ASSERT_TRUE(found) << found.error().message;
    // The revoked key's release is left out of the history rather than failing the scan.
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ(found->front().version, "2.0");
    // Played, the same receipt is refused.
    EXPECT_EQ(verify_installed("1.0", "1.0"), kKeyRevoked);
}

TEST_F(ReleaseHistory, FetchedDocumentMustNotGoBackOrFork) {
    auto verifier = build_release_verifier(policy_);
    ASSERT_TRUE(verifier);
    const SignedRelease installed = signing_.release();  // version 2.0, sequence 5
    const std::string digest = sha256_hex(installed.latest.document);
    // An unrelated 1.0 entry (a digest of 64 'b') and the installed 2.0 entry at sequence 5 with
    // its real digest.
    const std::vector<ReleaseHistoryEntry> history = {{"1.0", std::string(64, 'b'), 3, 1}, {"2.0", digest, 5, 1}};
    const auto accept = [&](const SignedRelease& release, const std::vector<ReleaseHistoryEntry>& with) {
        // Accepts a fetched document against a given history instead of scanned receipts.
        return outcome(accept_latest_manifest(*verifier, release.latest.document, release.latest.signature, kNow, with));
    };
    struct Case { std::string_view name; JsonEdit edit; std::string_view message; };
    const Case cases[] = {
        {"a lower sequence", release_of("2.0", 4, 1), kDowngradeOrFork},
        {"the same sequence, another document", release_of("2.0", 5, 1), kDowngradeOrFork},
        {"a higher sequence", release_of("2.1", 6, 1), ""},
        {"a higher sequence with a lower version", release_of("1.9", 6, 1), kLowersNumericVersion},
        {"a higher sequence with a version that is not dotted", release_of("1.9a", 6, 1), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The second case differs from the installed one by its patch notes only.
        EXPECT_EQ(accept(signing_.release([&](json::Value& r) {
                      c.edit(r);
                      if (c.name.starts_with("the same")) r["patchNotes"] = "notes/other.html";
                  }),
                         history),
                  c.message);
    }
    // The installed document itself is accepted again, with or without history.
    EXPECT_EQ(accept(installed, history), "");
    EXPECT_EQ(accept(installed, {}), "");

    std::vector<ReleaseHistoryEntry> raised = history;
    // Raises the 1.0 entry to sequence 7 with client minimum 2; a fetched sequence 9 must then
    // keep a client minimum of at least 2.
    raised[0].minimumClientReleaseSequence = 2;
    raised[0].releaseSequence = 7;
    EXPECT_EQ(accept(signing_.release(release_of("3.0", 9, 1)), raised), kLowersClientFloor);
    EXPECT_EQ(accept(signing_.release(release_of("3.0", 9, 2)), raised), "");

    std::vector<ReleaseHistoryEntry> forked = history;
    // Two entries at sequence 5 with different digests make the history itself a fork, even for
    // the already-installed document.
    forked.push_back({"2.0-copy", std::string(64, 'c'), 5, 1});
    EXPECT_EQ(accept(installed, forked), kHistorySequenceFork);
    // With the same digest the duplicate entry is harmless.
    forked.back().digest = digest;
    EXPECT_EQ(accept(installed, forked), "");
}

TEST_F(ReleaseHistory, FetchedDocumentIsAcceptedAgainstTheInstalledReceipts) {
    const SignedRelease installed = signing_.release();  // version 2.0, sequence 5
    install("2.0", installed);
    install("1.0", signing_.release(release_of("1.0", 3, 1)));
    // Scans the two installed receipt sets into history, which acceptance below is checked
    // against.
    auto found = history();
    ASSERT_TRUE(found) << found.error().message;
    auto verifier = build_release_verifier(policy_);
    ASSERT_TRUE(verifier);
    const auto accept = [&](const SignedRelease& release) {
        return outcome(accept_latest_manifest(*verifier, release.latest.document, release.latest.signature, kNow,
                                              *found));
    };
    EXPECT_EQ(accept(installed), "");
    EXPECT_EQ(accept(signing_.release(release_of("2.0", 4, 1))), kDowngradeOrFork);
    // Same version and sequence as the installed release but other arguments is another document
    // at sequence 5.
    EXPECT_EQ(accept(signing_.release([](json::Value& r) { r["arguments"] = "-other"; })), kDowngradeOrFork);
    // Sequence 6 is higher, but 1.5 is numerically below the installed 2.0.
    EXPECT_EQ(accept(signing_.release(release_of("1.5", 6, 1))), kLowersNumericVersion);
    EXPECT_EQ(accept(signing_.release(release_of("2.1", 6, 1))), "");

    // A second receipt of sequence 5 that is another document forks the history.
    install("2.0-copy", signing_.release([](json::Value& r) {
        r["version"] = "2.0-copy";
        r["arguments"] = "-copy";
    }));
    found = history();
    ASSERT_TRUE(found) << found.error().message;
    EXPECT_EQ(accept(signing_.release(release_of("2.1", 6, 1))), kHistorySequenceFork);
}

TEST_F(ReleaseHistory, InstalledReleaseIsVerifiedAgainstItsReceiptsAndTheHistory) {
    install("1.0", signing_.release(release_of("1.0", 3, 1)));
    EXPECT_EQ(verify_installed("1.0", "1.0"), "");
    EXPECT_EQ(verify_installed("1.0", "1.0", utc("2027-06-01T00:00:00Z")), "");  // expired receipts stay valid
    // The receipt must be for the version expected to be active.
    EXPECT_EQ(verify_installed("1.0", "1.1"), kReceiptNotActiveVersion);

    // A newer version raises the client floor above the older one.
    install("2.0", signing_.release(release_of("2.0", 4, 4)));
    EXPECT_EQ(verify_installed("2.0", "2.0"), "");
    EXPECT_EQ(verify_installed("1.0", "1.0"), kBelowOrAbsentFromHistory);

    // A receipt outside "versions" is no part of the history.
    ReleaseSigning::install_receipts(root_.path(), "../outside", signing_.release(release_of("outside", 9, 4)));
    EXPECT_EQ(outcome(verify_installed_release(root_.path(), root_ / "outside", "outside", policy_, kNow)),
              kBelowOrAbsentFromHistory);

    // The client file manifest receipt must be the one latest.json names.
    const auto files = receipts("2.0") / "client-files-2.0.json";
    const std::string bytes = testing::read_text(files);
    // One added byte in the client file manifest receipt no longer matches what latest.json
    // authorises.
    write_text(files, bytes + " ");
    EXPECT_EQ(verify_installed("2.0", "2.0"), kNotAuthorizedByLatest);
    fs::remove(files);
    EXPECT_EQ(verify_installed("2.0", "2.0"), kReceiptMissing);
    write_text(files, bytes);
    // The manifest is restored, but its signature receipt is one byte over the limit.
    write_text(receipts("2.0") / "client-files-2.0.json.sig", std::string(kSignatureReceiptLimit + 1, ' '));
    EXPECT_EQ(verify_installed("2.0", "2.0"), kReceiptNotBoundedRegular);
}

// The documents a fresh download's check passed, as the plan keeps them.
SignedReleaseReceipt documents_of(const SignedRelease& release) {
    // Latest document and signature, client manifest name, document and signature, in that order.
    return {release.latest.document, release.latest.signature, release.files_name, release.files.document,
            release.files.signature};
}

TEST_F(ReleaseHistory, FreshDocumentsVouchOnlyForReceiptsOfTheirExactBytes) {
    const SignedRelease release = signing_.release(release_of("2.0", 4, 1));
    const SignedReleaseReceipt fresh = documents_of(release);
    const fs::path files = receipts("2.0") / release.files_name;
    const fs::path signature = receipts("2.0") / (release.files_name + ".sig");
    // Swaps the first byte between '{' and '[', changing the file while keeping its size.
    auto flip_first_byte = [](const fs::path& file) {
        std::string bytes = testing::read_text(file);
        bytes[0] = bytes[0] == '{' ? '[' : '{';
        write_text(file, bytes);
    };
    // The expected message comes from parsing the same altered signature, so the test follows the
    // parser's own wording.
    const std::string unreadable_signature = outcome(parse_signature_envelope("[" + release.files.signature.substr(1)));
    struct Case {
        std::string_view name;
        std::function<void()> change;
        std::string_view message;
        // Clock of the check; most cases use kNow.
        UtcInstant now = kNow;
    };
    const Case cases[] = {
        {"the same bytes", [] {}, ""},
        // Expired receipts stay valid: the check runs at its own clock, as for an installed receipt.
        {"the same bytes, expired since", [] {}, "", utc("2027-06-01T00:00:00Z")},
        {"the file list changed in place, its size kept", [&] { flip_first_byte(files); }, kNotAuthorizedByLatest},
        {"a byte added to the file list", [&] { write_text(files, release.files.document + " "); }, kNotAuthorizedByLatest},
        {"the file list missing", [&] { fs::remove(files); }, kReceiptMissing},
        {"the file list a link to a file of its bytes",
         [&] {
             write_text(root_ / "copy", release.files.document);
             fs::remove(files);
             fs::create_symlink(root_ / "copy", files);
         },
         kReceiptNotBoundedRegular},
        {"the file list's signature changed in place", [&] { flip_first_byte(signature); },
         unreadable_signature},
        {"the file list's signature over its bound",
         [&] { write_text(signature, std::string(kSignatureReceiptLimit + 1, ' ')); }, kReceiptNotBoundedRegular},
        {"the receipts of another build of the version",
         [&] { install("2.0", signing_.release(release_of("2.0", 4, 1), [](json::Value& r) { r["basePath"] = "other"; })); },
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case reinstalls the good receipts before changing them, so one change is tested at
        // a time.
        fs::remove_all(receipts("2.0"));
        install("2.0", release);
        c.change();
        EXPECT_EQ(verify_installed("2.0", "2.0", c.now), c.message);
        // Fresh documents give the same result as verifying the receipts alone: they vouch only
        // for receipts of identical bytes. Another build's receipts are verified on their own and
        // pass.
        EXPECT_EQ(outcome(verify_installed_release(root_.path(), root_ / "versions" / "2.0", "2.0", policy_, c.now,
                                                   FreshlyVerifiedDocuments{policy_, fresh})),
                  c.message);
    }

    // A release whose key is revoked since is refused as it is without them.
    signing_.add_key("test-revoked", "2025-06-01T00:00:00Z", 1, ReleaseKeyStatus::revoked);
    policy_ = signing_.policy();
    // Moves the revoked key to the front, oldest first, as in the history test above.
    std::rotate(policy_.keys.begin(), policy_.keys.end() - 1, policy_.keys.end());  // oldest first
    const SignedRelease revoked = signing_.release(release_of("2.0", 4, 1), {}, "test-revoked");
    install("2.0", revoked);
    EXPECT_EQ(verify_installed("2.0", "2.0"), kKeyRevoked);
    // Fresh documents do not lift a revocation: the revoked key refuses them as it refuses the
    // receipts.
    EXPECT_EQ(outcome(verify_installed_release(root_.path(), root_ / "versions" / "2.0", "2.0", policy_, kNow,
                                               FreshlyVerifiedDocuments{policy_, documents_of(revoked)})),
              kKeyRevoked);
}

TEST_F(ReleaseHistory, FreshDocumentsAreTakenAtTheirCheckersWordOnlyUnderTheSamePolicy) {
    // Signed, but its entries are out of order: no fresh check would have passed it. Given as
    // passed, it shows which receipts are not parsed again.
    const SignedRelease unsorted = signing_.release(release_of("2.0", 4, 1), [](json::Value& r) {
        // Swapping two file entries leaves a validly signed list that is out of sorted order.
        std::swap(r["files"][1], r["files"][2]);
    });
    install("2.0", unsorted);
    const SignedReleaseReceipt fresh = documents_of(unsorted);
    ReleaseTrustPolicy other = policy_;
    // A policy differing only in launcher version counts as another policy for fresh documents.
    other.launcherVersion += ".1";
    auto with = [&](const ReleaseTrustPolicy& checked_under) {
        return outcome(verify_installed_release(root_.path(), root_ / "versions" / "2.0", "2.0", policy_, kNow,
                                                FreshlyVerifiedDocuments{checked_under, fresh}));
    };
    // Verified alone, the unsorted list fails its parse.
    EXPECT_EQ(verify_installed("2.0", "2.0"), kPathsNotSorted);
    // Under the same policy the fresh documents are trusted as checked, so the receipts are not
    // parsed again.
    EXPECT_EQ(with(policy_), "");
    // Under another policy they are parsed again and fail.
    EXPECT_EQ(with(other), kPathsNotSorted);
}

TEST_F(ReleaseHistory, KeyRotationRaisesTheEffectiveClientFloor) {
    // A next key activating on 2026-10-05 with floor 2 raises the client floor from that instant
    // on.
    signing_.add_key("test-next", "2026-10-05T00:00:00Z", 2, ReleaseKeyStatus::next);
    policy_ = signing_.policy();
    install("2.0", signing_.release(release_of("2.0", 1, 1)));
    // One second before activation, sequence 1 still meets the current key's floor.
    EXPECT_EQ(verify_installed("2.0", "2.0", utc("2026-10-04T23:59:59Z")), "");
    // From activation on, sequence 1 is below the raised floor and the release no longer counts as
    // in the history.
    EXPECT_EQ(verify_installed("2.0", "2.0", utc("2026-10-05T00:00:00Z")), kBelowOrAbsentFromHistory);
}

TEST_F(ReleaseHistory, BuiltInPolicyOfTheChannelIsUsed) {
    // The channel form uses the channel's built-in policy; with nothing installed the receipts are
    // missing.
    EXPECT_EQ(outcome(verify_installed_release(root_.path(), root_ / "versions" / "2.0", "2.0",
                                               ReleaseChannel::development)),
              kReceiptMissing);
    install("2.0", signing_.release());
    // Once receipts exist, the development channel's policy refuses them for having no release
    // authority.
    EXPECT_EQ(outcome(verify_installed_release(root_.path(), root_ / "versions" / "2.0", "2.0",
                                               ReleaseChannel::development)),
              kDevelopmentHasNoAuthority);
    // Test keys are no part of the built-in policy.
    EXPECT_EQ(outcome(verify_installed_release(root_.path(), root_ / "versions" / "2.0", "2.0",
                                               ReleaseChannel::preview)),
              kKeyUnknown);
}

}  // namespace
}  // namespace torvane::release
