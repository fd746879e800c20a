/*
 * Exercises the release trust policy from several sides: the order in which validation reports the
 * first broken rule, the separate check that keys and ledger baseline are provisioned, key
 * authorization by mode, status and time, the effective client floor, and the policies compiled
 * into the build. Most tables start from valid_policy, a three-key policy in retired, current,
 * next order, and changed() applies one mutation to a fresh copy. outcome() turns a result into an
 * empty string or its error message, so one table column holds both success and failure.
 */
#include "release/trust_policy.hpp"

#include <limits>

#include <gtest/gtest.h>

#include "release/builtin_trust.hpp"
#include "test_signer.hpp"

namespace torvane::release {
namespace {

std::string outcome(const Result<void>& result) { return result ? "" : result.error().message; }

UtcInstant at(std::string_view text) { return *parse_canonical_utc_timestamp(text); }

// Sets both floors to the same value, replacing the 1s signing_key gives, and takes an activation
// text that at() must be able to parse.
ReleaseSigningKey make_key(std::string id, std::string_view activation, std::uint64_t floor, ReleaseKeyStatus status) {
    ReleaseSigningKey key = testing::TestSigner::generate().signing_key(std::move(id));
    key.activatedAtUtc = at(activation);
    key.releaseFloor = floor;
    key.clientFloor = floor;
    key.status = status;
    return key;
}

using enum ReleaseKeyStatus;

// A valid, complete policy of three keys: retired, current, next.
ReleaseTrustPolicy valid_policy() {
    ReleaseTrustPolicy policy;
    policy.channel = "stable";
    policy.environment = "production";
    policy.launcherVersion = "1.0.1";
    // Activations and floors rise strictly from key to key, floors 1, 2, 3, as the transition
    // check requires.
    policy.keys = {make_key("old", "2025-01-01T00:00:00Z", 1, retired),
                   make_key("now", "2026-01-01T00:00:00Z", 2, current),
                   make_key("soon", "2027-01-01T00:00:00Z", 3, next)};
    // Digest of 64 "a" digits, release sequence 5 and minimum client release sequence 2; rows
    // below push the last two to 0, 5 and 6.
    policy.ledger = ReleaseLedgerBaseline{std::string(64, 'a'), 5, 2};
    policy.supportedProtocolVersion = 1;
    policy.supportedContentVersion = 1;
    policy.keysProvisioned = true;
    return policy;
}

template <class Change>
ReleaseTrustPolicy changed(Change change) {
    ReleaseTrustPolicy policy = valid_policy();
    change(policy);
    return policy;
}

TEST(TrustPolicyValidation, GivesTheFirstFailingStep) {
    struct Case { std::string_view name; ReleaseTrustPolicy policy; std::string_view message; };
    // Rows follow the checks in order: incomplete top-level fields, then each key's own fields,
    // then its transition from the previous key, then the counts of current and next keys, then
    // their placement, then the ledger baseline. An equal activation fails, so activations must
    // rise strictly, and a floor below the previous key's fails.
    const Case cases[] = {
        {"valid", valid_policy(), ""},
        {"empty channel", changed([](auto& p) { p.channel.clear(); }), kPolicyIncomplete},
        {"empty environment", changed([](auto& p) { p.environment.clear(); }), kPolicyIncomplete},
        {"launcher version not dotted", changed([](auto& p) { p.launcherVersion = "1"; }), kPolicyIncomplete},
        {"protocol version 0", changed([](auto& p) { p.supportedProtocolVersion = 0; }), kPolicyIncomplete},
        {"content version 0", changed([](auto& p) { p.supportedContentVersion = 0; }), kPolicyIncomplete},
        {"no keys", changed([](auto& p) { p.keys.clear(); }), kPolicyIncomplete},
        {"key id with a capital", changed([](auto& p) { p.keys[1].keyId = "Now"; }), kPolicyInvalidKey},
        {"release floor 0", changed([](auto& p) { p.keys[0].releaseFloor = 0; }), kPolicyInvalidKey},
        {"client floor 0", changed([](auto& p) { p.keys[2].clientFloor = 0; }), kPolicyInvalidKey},
        {"same id twice fails before the transition check of that key",
         changed([](auto& p) { p.keys[1].keyId = "old"; p.keys[1].activatedAtUtc = p.keys[0].activatedAtUtc; }),
         kPolicyInvalidKey},
        {"same activation instant",
         changed([](auto& p) { p.keys[2].activatedAtUtc = p.keys[1].activatedAtUtc; }), kKeyTransitionsNotMonotonic},
        {"earlier activation", changed([](auto& p) { p.keys[1].activatedAtUtc = at("2024-01-01T00:00:00Z"); }),
         kKeyTransitionsNotMonotonic},
        {"lower client floor", changed([](auto& p) { p.keys[2].clientFloor = 1; }), kKeyTransitionsNotMonotonic},
        {"lower release floor", changed([](auto& p) { p.keys[2].releaseFloor = 1; }), kKeyTransitionsNotMonotonic},
        {"an invalid later key fails on its own check first",
         changed([](auto& p) { p.keys[1].activatedAtUtc = p.keys[0].activatedAtUtc; p.keys[2].keyId = ""; }),
         kKeyTransitionsNotMonotonic},
        {"no current key", changed([](auto& p) { p.keys.erase(p.keys.begin(), p.keys.begin() + 2); }),
         kKeyCountsInvalid},
        {"two current keys", changed([](auto& p) { p.keys[0].status = current; }), kKeyCountsInvalid},
        {"two next keys", changed([](auto& p) { p.keys[1].status = next; p.keys[0].status = current; }),
         kKeyCountsInvalid},
        {"next key before the current key",
         changed([](auto& p) { p.keys[1].status = next; p.keys[2].status = current; p.keys.erase(p.keys.begin()); }),
         kKeyTopologyInvalid},
        {"retired key after the current key", changed([](auto& p) { p.keys[2].status = retired; }),
         kKeyTopologyInvalid},
        {"revoked key before the current key", changed([](auto& p) { p.keys[0].status = revoked; }), ""},
        {"current key last", changed([](auto& p) { p.keys.pop_back(); }), ""},
        {"baseline digest with a capital", changed([](auto& p) { p.ledger->digest[3] = 'A'; }), kLedgerPolicyInvalid},
        {"baseline digest of 63 digits", changed([](auto& p) { p.ledger->digest.pop_back(); }), kLedgerPolicyInvalid},
        {"baseline sequence 0", changed([](auto& p) { p.ledger->releaseSequence = 0; }), kLedgerPolicyInvalid},
        {"baseline client floor 0", changed([](auto& p) { p.ledger->minimumClientReleaseSequence = 0; }),
         kLedgerPolicyInvalid},
        {"baseline client floor above its sequence",
         changed([](auto& p) { p.ledger->minimumClientReleaseSequence = 6; }), kLedgerPolicyInvalid},
        {"baseline client floor equal to its sequence",
         changed([](auto& p) { p.ledger->minimumClientReleaseSequence = 5; }), ""},
        {"baseline while exempt", changed([](auto& p) { p.ledgerExempt = true; }), kLedgerPolicyInvalid},
        {"no baseline", changed([](auto& p) { p.ledger.reset(); }), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Keys are checked one at a time: in "same id twice" key 1 breaks both its id and its
        // transition and gets kPolicyInvalidKey, while in "an invalid later key" key 1's
        // transition failure is reported before key 2's empty id is reached. Exactly one current
        // key and at most one next key pass; a next key may be absent, a revoked key may precede
        // the current one, but next before current or retired after it fails.
        const auto result = validate_release_key_policy(c.policy);
        EXPECT_EQ(outcome(result), c.message);
        if (!result) {
            // Every validation failure carries the releaseTrust kind, whatever its message.
            EXPECT_EQ(result.error().kind, ErrorKind::releaseTrust);
        }
        // Building a verifier reports the same first message, so it refuses exactly the policies
        // validation refuses.
        const auto verifier = build_release_verifier(c.policy);
        EXPECT_EQ(verifier ? "" : verifier.error().message, c.message);
    }
}

TEST(TrustPolicyCompleteness, NeedsProvisionedKeysAndLedgerAuthority) {
    struct Case { std::string_view name; ReleaseTrustPolicy policy; std::string_view message; };
    // Validation comes first, then keysProvisioned, then the baseline: the "keys not provisioned"
    // row also lacks a baseline yet reports kKeysNotProvisioned, and a missing baseline passes
    // only with ledgerExempt set.
    const Case cases[] = {
        {"complete", valid_policy(), ""},
        {"invalid comes first", changed([](auto& p) { p.keys.clear(); p.keysProvisioned = false; }), kPolicyIncomplete},
        {"keys not provisioned", changed([](auto& p) { p.keysProvisioned = false; p.ledger.reset(); }),
         kKeysNotProvisioned},
        {"no baseline and not exempt", changed([](auto& p) { p.ledger.reset(); }), kLedgerNotProvisioned},
        {"no baseline and exempt", changed([](auto& p) { p.ledger.reset(); p.ledgerExempt = true; }), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcome(check_release_policy_provisioned(c.policy)), c.message);
    }
}

TEST(KeyAuthorization, DependsOnModeStatusAndTime) {
    ReleaseTrustPolicy policy = valid_policy();
    // "gone" is revoked with an earlier activation and floor 1, so the policy stays valid: a
    // revoked key may come before the current one and activations still rise.
    policy.keys.insert(policy.keys.begin(), make_key("gone", "2024-01-01T00:00:00Z", 1, revoked));
    auto verifier = build_release_verifier(policy);
    ASSERT_TRUE(verifier);
    using enum KeyAuthorizationMode;
    // Equals the activation of "soon" in valid_policy, so those rows show the activation instant
    // itself is accepted.
    constexpr std::string_view kActivation = "2027-01-01T00:00:00Z";
    struct Case { std::string_view key; std::string_view time; KeyAuthorizationMode mode; std::string_view message; };
    // Ids match case-sensitively, and an unknown id fails in every mode. historyScan accepts every
    // known key here, whatever its status or time. networkRelease refuses retired and revoked keys
    // with one message; installedReceipt accepts the retired key, refuses the revoked one with
    // kKeyRevoked, but reports kKeyNotActiveYet for it before its activation, so time is checked
    // before revocation.
    const Case cases[] = {
        {"missing", "2026-06-01T00:00:00Z", historyScan, kKeyUnknown},
        {"NOW", "2026-06-01T00:00:00Z", networkRelease, kKeyUnknown},
        {"now", "2026-06-01T00:00:00Z", networkRelease, ""},
        {"now", "2026-06-01T00:00:00Z", installedReceipt, ""},
        {"now", "2025-12-31T23:59:59Z", networkRelease, kKeyNotActiveYet},
        {"now", "2025-12-31T23:59:59Z", historyScan, ""},
        {"soon", "2026-12-31T23:59:59Z", networkRelease, kKeyNotActiveYet},
        {"soon", "2026-12-31T23:59:59Z", installedReceipt, kKeyNotActiveYet},
        {"soon", "2026-12-31T23:59:59Z", historyScan, ""},
        {"soon", kActivation, networkRelease, ""},
        {"soon", kActivation, installedReceipt, ""},
        {"old", "2026-06-01T00:00:00Z", networkRelease, kKeyCannotAuthorizeNetworkRelease},
        {"old", "2026-06-01T00:00:00Z", installedReceipt, ""},
        {"old", "2026-06-01T00:00:00Z", historyScan, ""},
        {"gone", "2026-06-01T00:00:00Z", networkRelease, kKeyCannotAuthorizeNetworkRelease},
        {"gone", "2026-06-01T00:00:00Z", installedReceipt, kKeyRevoked},
        {"gone", "2026-06-01T00:00:00Z", historyScan, ""},
        {"gone", "2023-06-01T00:00:00Z", installedReceipt, kKeyNotActiveYet},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " at " + std::string(c.time) + " mode " +
                     std::to_string(static_cast<int>(c.mode)));
        auto key = authorize_release_key(*verifier, c.key, at(c.time), c.mode);
        EXPECT_EQ(key ? "" : key.error().message, c.message);
        if (key) {
            // On success the returned entry is the policy's key with the requested id.
            EXPECT_EQ(key->keyId, c.key);
        }
    }
}

TEST(EffectiveClientFloor, CountsUsableKeysAndTheBaseline) {
    // The value reported when no key is usable at the given time.
    constexpr auto kNone = std::numeric_limits<std::uint64_t>::max();
    struct Case { std::string_view name; ReleaseTrustPolicy policy; std::string_view time; std::uint64_t floor; };
    // The floor is the largest client floor among keys not revoked and already active, and the
    // baseline minimum, 1 when absent. One second before "soon" activates: old 1, now 2, baseline
    // 2, so 2; from its activation soon's 3 raises it to 3. With only a revoked key the result is
    // kNone even though the baseline minimum of 2 remains.
    const Case cases[] = {
        {"next key not yet active", valid_policy(), "2026-12-31T23:59:59Z", 2},
        {"next key from its activation", valid_policy(), "2027-01-01T00:00:00Z", 3},
        {"baseline above the keys", changed([](auto& p) { p.ledger->minimumClientReleaseSequence = 5; }),
         "2026-06-01T00:00:00Z", 5},
        {"no baseline counts as 1", changed([](auto& p) { p.ledger.reset(); for (auto& k : p.keys) k.clientFloor = 1; }),
         "2026-06-01T00:00:00Z", 1},
        {"revoked keys are never usable",
         changed([](auto& p) { p.keys = {p.keys[0]}; p.keys[0].status = revoked; }), "2026-06-01T00:00:00Z", kNone},
        {"retired keys are usable", changed([](auto& p) { p.keys[0].clientFloor = 9; }), "2026-06-01T00:00:00Z", 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(effective_client_floor(c.policy, at(c.time)), c.floor);
    }
}

TEST(BuiltInPolicies, AreValidAndCompleteWithTheFixedKeys) {
    for (auto channel : {ReleaseChannel::preview, ReleaseChannel::stable}) {
        SCOPED_TRACE(channel_name(channel));
        auto policy = build_release_trust_policy(channel);
        ASSERT_TRUE(policy);
        EXPECT_EQ(outcome(check_release_policy_provisioned(*policy)), "");
        EXPECT_EQ(policy->channel, channel_name(channel));
        EXPECT_EQ(policy->launcherVersion, "1.0.1");
        EXPECT_EQ(policy->supportedProtocolVersion, 1u);
        EXPECT_EQ(policy->supportedContentVersion, 1u);
        ASSERT_TRUE(policy->ledger);
        EXPECT_EQ(policy->ledger->releaseSequence, 1u);
        EXPECT_EQ(policy->ledger->minimumClientReleaseSequence, 1u);
        // Each compiled-in public key must pass is_ed25519_point_of_large_order.
        for (const auto& key : policy->keys) EXPECT_TRUE(is_ed25519_point_of_large_order(key.publicKey));
    }
    auto preview = build_release_trust_policy(ReleaseChannel::preview);
    EXPECT_EQ(preview->environment, "staging");
    ASSERT_EQ(preview->keys.size(), 1u);
    EXPECT_EQ(preview->keys[0].keyId, "vfbzvdg-duwdzcdf-0023-47103603");
    EXPECT_EQ(preview->keys[0].activatedAtUtc, at("2026-09-11T00:00:00Z"));

    auto stable = build_release_trust_policy(ReleaseChannel::stable);
    EXPECT_EQ(stable->environment, "production");
    ASSERT_EQ(stable->keys.size(), 2u);
    EXPECT_EQ(stable->keys[0].keyId, "ldqfljj-sloskma-3292-74");
    EXPECT_EQ(stable->keys[0].status, current);
    EXPECT_EQ(stable->keys[1].keyId, "vlqywcw-kcxgxvv-4108-96");
    EXPECT_EQ(stable->keys[1].status, next);
    EXPECT_EQ(stable->keys[1].releaseFloor, 2u);
}

TEST(BuiltInPolicies, StableNextKeyTakesOverOnNewYear2027) {
    auto stable = build_release_trust_policy(ReleaseChannel::stable);
    ASSERT_TRUE(stable);
    auto verifier = build_release_verifier(*stable);
    ASSERT_TRUE(verifier);
    const auto before = at("2026-12-31T23:59:59Z");
    const auto from = at("2027-01-01T00:00:00Z");
    // Before the next key's activation the result is 1; from that instant it is 2, so the stable
    // next key's client floor is 2.
    EXPECT_EQ(effective_client_floor(*stable, before), 1u);
    EXPECT_EQ(effective_client_floor(*stable, from), 2u);
    using enum KeyAuthorizationMode;
    for (auto mode : {networkRelease, installedReceipt}) {
        auto early = authorize_release_key(*verifier, "vlqywcw-kcxgxvv-4108-96", before, mode);
        ASSERT_FALSE(early);
        EXPECT_EQ(early.error().message, kKeyNotActiveYet);
        EXPECT_TRUE(authorize_release_key(*verifier, "vlqywcw-kcxgxvv-4108-96", from, mode));
    }
    // historyScan accepts the next key before its activation, unlike the two other modes.
    EXPECT_TRUE(authorize_release_key(*verifier, "vlqywcw-kcxgxvv-4108-96", before, historyScan));
}

TEST(BuiltInPolicies, DevelopmentHasNone) {
    auto development = build_release_trust_policy(ReleaseChannel::development);
    ASSERT_FALSE(development);
    EXPECT_EQ(development.error(), launcher_error(ErrorKind::releaseTrust, kDevelopmentHasNoAuthority));
}

// Every row of the channel table, a new one included: a channel whose documents are signed has a
// complete policy named after its row; one whose documents are unsigned has none.
TEST(BuiltInPolicies, ExistExactlyForTheRowsWithSignedDocuments) {
    for (const ChannelFacts& row : kChannelFacts) {
        SCOPED_TRACE(row.name.text);
        auto policy = build_release_trust_policy(row.channel);
        ASSERT_EQ(policy.has_value(), channel_is_signed(row.channel));
        if (!policy) {
            // Every unsigned row gets the same kDevelopmentHasNoAuthority error, not one named
            // after the row.
            EXPECT_EQ(policy.error(), launcher_error(ErrorKind::releaseTrust, kDevelopmentHasNoAuthority));
            continue;
        }
        EXPECT_EQ(outcome(check_release_policy_provisioned(*policy)), "");
        EXPECT_EQ(policy->channel, row.name.text);
    }
}

TEST(ReleaseReadiness, ExitCodePerChannel) {
    EXPECT_EQ(release_readiness_check(ReleaseChannel::preview), 0);
    EXPECT_EQ(release_readiness_check(ReleaseChannel::stable), 0);
    EXPECT_EQ(release_readiness_check(ReleaseChannel::development), 23);
}

TEST(EmbeddedSigningKey, DecodesTheBuiltInTexts) {
    // Arguments are id, Base64 key, status, activation text, release floor and client floor, as
    // the checks below show with 3 and 4.
    const auto key = load_embedded_signing_key("k", "AQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=", next,
                                               "2026-09-11T00:00:00Z", 3, 4);
    EXPECT_EQ(key.publicKey, Ed25519PublicKey{1});
    EXPECT_EQ(key.activatedAtUtc, at("2026-09-11T00:00:00Z"));
    EXPECT_EQ(key.status, next);
    EXPECT_EQ(key.releaseFloor, 3u);
    EXPECT_EQ(key.clientFloor, 4u);
}

TEST(EmbeddedSigningKeyDeathTest, StopsOnABrokenBuild) {
    // Each call must end the process with the given message: unpadded Base64, a padded text too
    // short for 32 bytes, and an activation with fractional seconds, which is not canonical.
    EXPECT_DEATH(load_embedded_signing_key("k", "AQ", current, "2026-09-11T00:00:00Z", 1, 1), "embedded key is Base64");
    EXPECT_DEATH(load_embedded_signing_key("k", "AQ==", current, "2026-09-11T00:00:00Z", 1, 1),
                 "embedded key is 32 bytes");
    EXPECT_DEATH(load_embedded_signing_key("k", "AQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=", current,
                                           "2026-09-11T00:00:00.5Z", 1, 1),
                 "embedded activation is canonical");
}

}  // namespace
}  // namespace torvane::release
