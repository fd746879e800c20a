/*
 * Tests whole acceptance of the signed latest manifest. A fixture signs the standard latest
 * record, optionally edited, with the test signing set. It builds a verifier from that set's trust
 * policy and reduces the result of accept_latest_manifest, run with an empty history, to its error
 * message, which is empty on success. The table test changes one field at a time and expects the
 * message of the first rule that fails. Further tests cover the envelope's bindings, bytes after
 * the value, what a verified record carries, a rotated key's activation and floors, the ledger
 * baseline, installed receipts, and the channels' built-in baseline documents.
 */
#include "release/latest_manifest.hpp"

#include <gtest/gtest.h>

#include "release/release_history.hpp"
#include "release/release_rules.hpp"
#include "release/signature.hpp"
#include "signed_release.hpp"

namespace torvane::release {
namespace {

using namespace std::chrono_literals;
using testing::JsonEdit;
using testing::outcome;
using testing::ReleaseSigning;
using testing::SignedDocument;
using testing::utc;

// Creation instant of the standard record; every test clock below is written as an offset from it.
const UtcInstant kCreatedAt = utc(testing::kCreated);

// Returns an edit that overwrites or adds one top-level key. Key and value are moved into the
// lambda, so the edit stays usable after its arguments are gone.
JsonEdit set(std::string key, json::Value value) {
    return [key = std::move(key), value = std::move(value)](json::Value& r) { r[key] = value; };
}

class LatestManifest : public ::testing::Test {
protected:
    // The whole acceptance of a fetched document, with an empty history.
    std::string accept(const SignedDocument& latest, UtcInstant now) {
        // Policy and verifier are built anew on each call from the signing set, so a key added by
        // add_key earlier in a test is seen here.
        const ReleaseTrustPolicy policy = signing_.policy();
        auto verifier = build_release_verifier(policy);
        EXPECT_TRUE(verifier);
        // outcome yields the error message of a failed result and an empty string on success,
        // which is what the expected values compare against.
        return outcome(accept_latest_manifest(*verifier, latest.document, latest.signature, now, {}));
    }

    // An empty edit leaves the standard record untouched. As the envelope test shows, the third
    // and fourth arguments bind the signature to the document type and file name, so both must
    // stay "latest" and "latest.json" for a valid document.
    SignedDocument latest(const JsonEdit& edit) const {
        json::Value record = ReleaseSigning::latest_record();
        if (edit) edit(record);
        return signing_.sign(record, "test-current", "latest", "latest.json");
    }

    // Test keys and the policy derived from them; add_key changes what later calls to policy()
    // return.
    ReleaseSigning signing_;
};

TEST_F(LatestManifest, RulesGiveTheFirstFailingMessage) {
    struct Case {
        std::string_view name;
        JsonEdit edit;
        // Offset of the verification clock from kCreatedAt; a negative value puts the clock before
        // the document's creation.
        std::chrono::seconds clock_after_creation;
        std::string_view message;
    };
    const Case cases[] = {
        {"valid", {}, 3600s, ""},
        {"an extra key", set("mirrors", "x"), 3600s, "latest manifest is invalid JSON."},
        {"no patch notes", [](json::Value& r) { r.erase("patchNotes"); }, 3600s, "latest manifest is invalid JSON."},
        {"port above 16 bits", set("fishnetPort", 65536), 3600s, "latest manifest is invalid JSON."},
        {"sequence as text", set("releaseSequence", "5"), 3600s, "latest manifest is invalid JSON."},
        {"created 299 s ahead of the clock", {}, -299s, ""},
        {"created 300 s ahead of the clock", {}, -300s, ""},
        {"created 301 s ahead of the clock", {}, -301s, kNotCurrentlyValid},
        {"clock one second before the expiry", {}, 7 * 86400s - 1s, ""},
        {"clock at the expiry", {}, 7 * 86400s, kNotCurrentlyValid},
        {"valid for exactly 14 days", set("expiresAtUtc", "2026-10-15T00:00:00Z"), 3600s, ""},
        {"valid for 14 days and a second", set("expiresAtUtc", "2026-10-15T00:00:01Z"), 3600s,
         kValidityIntervalInvalid},
        {"expiry equal to the creation", set("expiresAtUtc", testing::kCreated), -10s, kValidityIntervalInvalid},
        {"expiry with a fraction", set("expiresAtUtc", "2026-10-08T00:00:00.5Z"), 3600s, kTimestampNotCanonical},
        {"created before the key's activation", set("createdAtUtc", "2025-12-31T23:59:59Z"), 3600s,
         kLatestPredatesKey},
        {"minimum launcher 1.0", set("minimumLauncherVersion", "1.0"), 3600s, ""},
        {"minimum launcher 1.0.2", set("minimumLauncherVersion", "1.0.2"), 3600s, kNewerLauncherRequired},
        {"minimum launcher 1.0.1.0", set("minimumLauncherVersion", "1.0.1.0"), 3600s, kNewerLauncherRequired},
        {"minimum launcher 1", set("minimumLauncherVersion", "1"), 3600s, kMinimumLauncherVersionInvalid},
        {"minimum protocol 0", set("minimumProtocolVersion", 0), 3600s, kCompatibilityInvalid},
        {"protocol 2 with 1 supported", set("protocolVersion", 2), 3600s, kCompatibilityInvalid},
        {"content minimum above content", set("minimumContentVersion", 2), 3600s, kCompatibilityInvalid},
        {"another channel", set("channel", "stable"), 3600s, kIdentityInvalid},
        {"another document type", set("manifestType", "client-files"), 3600s, kIdentityInvalid},
        {"version with a capital", set("version", "V2"), 3600s, kIdentityInvalid},
        {"version that is a device name", set("version", "con"), 3600s, kReleasePathUnsafeSegment},
        {"client minimum above the sequence", set("minimumClientReleaseSequence", 6), 3600s,
         kMinimumClientSequenceInvalid},
        {"client minimum 0", set("minimumClientReleaseSequence", 0), 3600s, kMinimumClientSequenceInvalid},
        {"client archive absolute", set("clientArchive", "/client.zip"), 3600s, kRelativeArtifactLocationUnsafe},
        {"client size 0", set("clientSize", 0), 3600s, kArtifactDigestInvalid},
        {"file manifest over plain http", set("fileManifest", "http://h.example/f.json"), 3600s,
         kRelativeArtifactLocationUnsafe},
        {"client file total 0", set("clientFilesTotalSize", 0), 3600s, kClientTotalNotPositive},
        {"launcher digest in capitals", set("launcherSha256", std::string(64, 'A')), 3600s, kArtifactDigestInvalid},
        {"launcher exe digest in capitals", set("launcherExeSha256", std::string(64, 'A')), 3600s,
         kLauncherExeDigestInvalid},
        {"executable with a backslash", set("executable", "bin\\game"), 3600s, kReleasePathNotCanonical},
        {"backend with a query", set("backendUrl", "https://api.torvane.example/?a=1"), 3600s,
         kUrlNotCanonicalHttps},
        {"backend with an empty path", set("backendUrl", "https://api.torvane.example/"), 3600s, ""},
        {"patch notes with a fragment", set("patchNotes", "notes#x"), 3600s, kRelativeArtifactLocationUnsafe},
        {"port 0", set("fishnetPort", 0), 3600s, kFishNetEndpointInvalid},
        {"address with a capital", set("fishnetAddress", "Play.torvane.example"), 3600s, kFishNetEndpointInvalid},
        {"key id other than the envelope's", set("keyId", "test-other"), 3600s, kLatestKeyIdsDiffer},
    };
    // Each case signs its own edited record, then accepts it at kCreatedAt plus the case's offset.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(accept(latest(c.edit), kCreatedAt + c.clock_after_creation), c.message);
    }
}

TEST_F(LatestManifest, SignatureMustNameTheDocumentAndItsKey) {
    const json::Value record = ReleaseSigning::latest_record();
    const UtcInstant now = kCreatedAt + 60s;
    // The fifth argument writes a key id into the envelope that differs from the record's keyId,
    // which is refused as the two ids disagreeing.
    EXPECT_EQ(accept(signing_.sign(record, "test-current", "latest", "latest.json", "test-elsewhere"), now),
              kLatestKeyIdsDiffer);
    // An envelope naming another document type is refused as an invalid envelope, even with valid
    // bytes and a valid key.
    EXPECT_EQ(accept(signing_.sign(record, "test-current", "client-files", "latest.json"), now), kEnvelopeInvalid);
    json::Value unknown = record;
    unknown["keyId"] = "test-other";
    // Record and envelope agree on "test-other", but the policy has no such key, so the failure is
    // an unknown key rather than a mismatch.
    EXPECT_EQ(accept(signing_.sign(unknown, "test-current", "latest", "latest.json", "test-other"), now), kKeyUnknown);
    // A file name other than latest.json in the envelope is refused like a wrong document type.
    EXPECT_EQ(accept(signing_.sign(record, "test-current", "latest", "latest2.json"), now), kEnvelopeInvalid);

    // Signed by another key under this key's name.
    signing_.add_key("test-impostor", "2026-02-01T00:00:00Z", 1, ReleaseKeyStatus::next);
    // The impostor key signs, but the envelope names test-current. The signature is therefore
    // checked against test-current's public key and fails.
    auto forged = signing_.sign(record, "test-impostor", "latest", "latest.json", "test-current");
    EXPECT_EQ(accept(forged, now), kSignatureInvalid);

    // A canonical document with a line feed after it.
    auto good = signing_.sign(record, "test-current", "latest", "latest.json");
    // The trailing line feed still parses, so the refusal is the canonical-form message rather
    // than the parse message.
    good.document += "\n";
    EXPECT_EQ(accept(good, now), "latest manifest is not canonical JSON.");
}

TEST_F(LatestManifest, OnlyWhiteSpaceMayFollowTheValue) {
    struct Case { std::string_view name; std::string after; std::string_view message; };
    const Case cases[] = {
        {"line feed", "\n", "latest manifest is not canonical JSON."},
        {"spaces and tabs", " \t\r\n", "latest manifest is not canonical JSON."},
        {"NUL", std::string(1, '\0'), "latest manifest is invalid JSON."},
        {"NUL and text", std::string("\0{}", 3), "latest manifest is invalid JSON."},
        {"line feed and NUL", std::string("\n\0", 2), "latest manifest is invalid JSON."},
        {"text", "x", "latest manifest is invalid JSON."},
    };
    // Whitespace after the value parses but breaks canonical form. A NUL or any other text after
    // the value fails parsing itself, even when a line feed comes first.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SignedDocument followed = latest({});
        followed.document += c.after;
        EXPECT_EQ(accept(followed, kCreatedAt + 60s), c.message);
    }
}

TEST_F(LatestManifest, VerifiedRecordCarriesItsDigestAndKey) {
    const auto signed_latest = latest({});
    const ReleaseTrustPolicy policy = signing_.policy();
    auto verifier = build_release_verifier(policy);
    ASSERT_TRUE(verifier);
    // Verifies at the creation instant in network-release mode, so clock and key status both take
    // part.
    auto verified = verify_latest_manifest(*verifier, signed_latest.document, signed_latest.signature, kCreatedAt,
                                           KeyAuthorizationMode::networkRelease);
    ASSERT_TRUE(verified) << verified.error().message;
    // The record's digest is the SHA-256 hex of the exact signed bytes.
    EXPECT_EQ(verified->digest, sha256_hex(signed_latest.document));
    EXPECT_EQ(verified->key.keyId, "test-current");
    EXPECT_EQ(verified->manifest.fishnetPort, 7770);
    EXPECT_EQ(verified->manifest.executable, testing::kExecutable);
    // Writing the parsed manifest back as canonical JSON reproduces the signed bytes, so no field
    // is lost or reordered in parsing.
    EXPECT_EQ(json::write_canonical_json(latest_manifest_record(verified->manifest)), signed_latest.document);
}

// A next key with higher floors, activated later: the rotation of a channel's signing authority.
TEST_F(LatestManifest, NextKeyIsBoundByItsActivationAndFloors) {
    // Adds a next key activated on 2026-11-01 whose floor is 2, above the current key's floor of
    // 1.
    signing_.add_key("test-next", "2026-11-01T00:00:00Z", 2, ReleaseKeyStatus::next);
    const ReleaseTrustPolicy policy = signing_.policy();
    auto verifier = build_release_verifier(policy);
    ASSERT_TRUE(verifier);
    // Builds a latest record whose keyId is test-next and signs it with that key, letting each
    // check vary the sequence, client minimum and validity window.
    const auto document = [&](std::uint64_t sequence, std::uint64_t client_minimum, std::string_view created,
                              std::string_view expires) {
        json::Value record = ReleaseSigning::latest_record("test-next");
        record["releaseSequence"] = sequence;
        record["minimumClientReleaseSequence"] = client_minimum;
        record["createdAtUtc"] = created;
        record["expiresAtUtc"] = expires;
        return signing_.sign(record, "test-next", "latest", "latest.json");
    };
    const auto accepted = [&](const SignedDocument& d, std::string_view now) {
        return outcome(accept_latest_manifest(*verifier, d.document, d.signature, utc(now), {}));
    };
    const auto after = document(2, 2, "2026-11-02T00:00:00Z", "2026-11-09T00:00:00Z");
    // With a clock one second before activation, even a well-formed document is refused as coming
    // from a key that is not active yet.
    EXPECT_EQ(accepted(after, "2026-10-31T23:59:59Z"), kKeyNotActiveYet);
    EXPECT_EQ(accepted(after, "2026-11-02T00:00:00Z"), "");
    // A release sequence of 1 is below the key's floor of 2.
    EXPECT_EQ(accepted(document(1, 1, "2026-11-02T00:00:00Z", "2026-11-09T00:00:00Z"), "2026-11-02T00:00:00Z"),
              kBelowKeyFloor);
    // A sequence of 3 passes, but a client minimum of 1 is still below the floor, so the floor
    // binds both numbers.
    EXPECT_EQ(accepted(document(3, 1, "2026-11-02T00:00:00Z", "2026-11-09T00:00:00Z"), "2026-11-02T00:00:00Z"),
              kBelowKeyFloor);

    // Created a second before the key's activation: refused even where the clock plays no part.
    const auto early = document(2, 2, "2026-10-31T23:59:59Z", "2026-11-07T00:00:00Z");
    // History-scan mode with a zero clock: the clock plays no part, yet a creation time before the
    // key's activation still fails.
    EXPECT_EQ(outcome(verify_latest_manifest(*verifier, early.document, early.signature, UtcInstant{},
                                             KeyAuthorizationMode::historyScan)),
              kLatestPredatesKey);
}

TEST_F(LatestManifest, LedgerBaselineAdmitsOnlyItselfAtItsSequence) {
    json::Value baseline_record = ReleaseSigning::latest_record();
    // Baseline is sequence 1, version 1.0; its digest becomes the ledger's anchor below.
    baseline_record["releaseSequence"] = 1;
    baseline_record["version"] = "1.0";
    const auto baseline = signing_.sign(baseline_record, "test-current", "latest", "latest.json");

    ReleaseTrustPolicy policy = signing_.policy();
    // Clearing the exemption makes the verifier enforce the ledger baseline of digest, release
    // sequence and client minimum.
    policy.ledgerExempt = false;
    policy.ledger = ReleaseLedgerBaseline{sha256_hex(baseline.document), 1, 1};
    auto verifier = build_release_verifier(policy);
    ASSERT_TRUE(verifier);
    const auto accepted = [&](const SignedDocument& d) {
        return outcome(accept_latest_manifest(*verifier, d.document, d.signature, kCreatedAt, {}));
    };
    EXPECT_EQ(accepted(baseline), "");
    baseline_record["patchNotes"] = "notes/other.html";
    // Same sequence as the baseline but different bytes (other patch notes) is refused: at the
    // baseline's sequence only the baseline itself passes.
    EXPECT_EQ(accepted(signing_.sign(baseline_record, "test-current", "latest", "latest.json")), kViolatesLedger);
    baseline_record["releaseSequence"] = 2;
    // One sequence above the baseline, the same changed record is accepted.
    EXPECT_EQ(accepted(signing_.sign(baseline_record, "test-current", "latest", "latest.json")), "");

    // Raising the ledger to sequence 3 and client minimum 2: (2, 2) is below the sequence floor,
    // (4, 1) below the client floor, and (4, 2) passes.
    policy.ledger = ReleaseLedgerBaseline{sha256_hex(baseline.document), 3, 2};
    auto raised = build_release_verifier(policy);
    ASSERT_TRUE(raised);
    const auto below = [&](std::uint64_t sequence, std::uint64_t client_minimum) {
        json::Value record = ReleaseSigning::latest_record();
        record["releaseSequence"] = sequence;
        record["minimumClientReleaseSequence"] = client_minimum;
        auto d = signing_.sign(record, "test-current", "latest", "latest.json");
        return outcome(accept_latest_manifest(*raised, d.document, d.signature, kCreatedAt, {}));
    };
    EXPECT_EQ(below(2, 2), kViolatesLedger);
    EXPECT_EQ(below(4, 1), kViolatesLedger);
    EXPECT_EQ(below(4, 2), "");
}

TEST_F(LatestManifest, InstalledReceiptIgnoresTheClockButNotTheKey) {
    // A second key is added so that, once the signing key is retired below, another key can be
    // current.
    signing_.add_key("test-retired-later", "2026-03-01T00:00:00Z", 1, ReleaseKeyStatus::next);
    const auto document = latest({});
    ReleaseTrustPolicy policy = signing_.policy();
    auto verifier = build_release_verifier(policy);
    ASSERT_TRUE(verifier);
    // Well past the standard record's seven-day expiry.
    const UtcInstant long_after = utc("2027-06-01T00:00:00Z");
    // The installed-receipt check ignores expiry, while the network acceptance at the same clock
    // refuses the document as not currently valid.
    EXPECT_EQ(outcome(verify_installed_receipt(*verifier, document.document, document.signature, long_after)), "");
    EXPECT_EQ(outcome(accept_latest_manifest(*verifier, document.document, document.signature, long_after, {})),
              kNotCurrentlyValid);

    // The signing key retired: still good for the installed receipt, not for a network release.
    policy.keys[0].status = ReleaseKeyStatus::retired;
    policy.keys[1].status = ReleaseKeyStatus::current;
    auto rotated = build_release_verifier(policy);
    ASSERT_TRUE(rotated) << rotated.error().message;
    EXPECT_EQ(outcome(verify_installed_receipt(*rotated, document.document, document.signature, long_after)), "");
    // At kCreatedAt the clock is fine, so only the retired status refuses the network release.
    EXPECT_EQ(outcome(accept_latest_manifest(*rotated, document.document, document.signature, kCreatedAt, {})),
              kKeyCannotAuthorizeNetworkRelease);
    // Revoking the signing key refuses even the installed receipt.
    policy.keys[0].status = ReleaseKeyStatus::revoked;
    auto revoked = build_release_verifier(policy);
    ASSERT_TRUE(revoked);
    EXPECT_EQ(outcome(verify_installed_receipt(*revoked, document.document, document.signature, long_after)),
              kKeyRevoked);
}

// The channels' own baseline documents, written by the release authority: they read back as the
// 32-field record in its order and verify against the built-in policy.
TEST(BuiltInBaselines, VerifyAgainstTheBuiltInPolicy) {
    for (auto channel : {ReleaseChannel::preview, ReleaseChannel::stable}) {
        // Each channel's baseline pair is read from its folder under the build's configuration
        // directory.
        const std::string folder = std::string(TORVANE_CONFIG_DIR) + "/baseline/" +
                                   (channel == ReleaseChannel::preview ? "preview" : "stable");
        const std::string document = testing::read_text(folder + "/latest.json");
        const std::string signature = testing::read_text(folder + "/latest.json.sig");
        auto policy = build_release_trust_policy(channel);
        ASSERT_TRUE(policy);
        auto verifier = build_release_verifier(*policy);
        ASSERT_TRUE(verifier);
        // Verified in history-scan mode with a zero clock, so these documents stay checkable
        // however old they get.
        auto verified =
            verify_latest_manifest(*verifier, document, signature, UtcInstant{}, KeyAuthorizationMode::historyScan);
        // Without the default trust policy the documents are still read and verified, but the
        // verification result is not asserted.
        if (!TORVANE_DEFAULT_TRUST_POLICY) continue;
        ASSERT_TRUE(verified) << verified.error().message;
        // The baseline document is the one the built-in ledger names by digest.
        EXPECT_EQ(verified->digest, policy->ledger->digest);
        EXPECT_EQ(outcome(check_release_document_identity(verified->manifest, *policy)), "");
        EXPECT_EQ(outcome(check_ledger_baseline(*policy, *verified)), "");
    }
}

}  // namespace
}  // namespace torvane::release
