/*
 * Tests how a signed client file manifest is accepted or refused once its signed latest.json has
 * been verified. Each case signs a fresh pair with ReleaseSigning and may edit either record
 * first. The verify helper runs verify_latest_manifest and then verify_client_file_manifest,
 * turning the result into an empty string or the first failure message. Other tests check that
 * latest.json authorises the exact bytes by size and digest, that nothing but the value may
 * appear, and the entry-count bounds. The rest cover whether the two writers agree with the signed
 * text, a hand-written golden document, the path collision key and the manifest file name.
 */
#include "release/client_file_manifest.hpp"

#include <cstdio>
#include <limits>

#include <gtest/gtest.h>

#include "core/canonical_json.hpp"
#include "release/canonical_document.hpp"
#include "release/release_rules.hpp"
#include "release/signature.hpp"
#include "signed_release.hpp"

namespace torvane::release {
namespace {

using namespace std::chrono_literals;
using testing::JsonEdit;
using testing::outcome;
using testing::ReleaseSigning;
using testing::SignedRelease;
using testing::utc;

// One minute after the test release's creation time, a moment at which the valid case must verify.
const UtcInstant kNow = utc(testing::kCreated) + 60s;

// Builds a files array in exactly the given order with ReleaseSigning::file_entry, so cases can
// set order, duplicates and sizes directly.
json::Value entries(std::initializer_list<std::pair<std::string, std::uint64_t>> files) {
    json::Value list = json::Value::array();
    for (const auto& [path, size] : files) list.push_back(ReleaseSigning::file_entry(path, size));
    return list;
}

// Replaces the whole files array; the value is moved into the lambda so the edit owns its own
// copy.
JsonEdit with_files(json::Value files) {
    return [files = std::move(files)](json::Value& r) { r["files"] = files; };
}

class ClientFileManifest : public ::testing::Test {
protected:
    // Returns an empty string on success or the refusal message. A failure of latest.json is
    // prefixed with latest: so it cannot pass for a client manifest message. An empty name means
    // the release's own files_name.
    std::string verify(const SignedRelease& release, std::string_view name = {}) const {
        auto verifier = build_release_verifier(policy_);
        EXPECT_TRUE(verifier);
        auto latest = verify_latest_manifest(*verifier, release.latest.document, release.latest.signature, kNow,
                                             KeyAuthorizationMode::networkRelease);
        if (!latest) return "latest: " + latest.error().message;
        return outcome(verify_client_file_manifest(*verifier, *latest, release.files.document,
                                                   release.files.signature, name.empty() ? release.files_name : name,
                                                   kNow, KeyAuthorizationMode::networkRelease));
    }

    ReleaseSigning signing_;
    // Initialised from signing_, which is declared first and so is constructed before this runs.
    ReleaseTrustPolicy policy_ = signing_.policy();
};

TEST_F(ClientFileManifest, EntriesAndIdentityGiveTheFirstFailingMessage) {
    const std::string exe(testing::kExecutable);
    struct Case {
        std::string_view name;
        JsonEdit edit_latest;
        JsonEdit edit_files;
        std::string_view message;
    };
    // edit_latest changes the latest.json record and edit_files changes the client manifest
    // record; an empty message means the pair must verify. Several cases keep byte order on
    // purpose, so that the rule named by the message is the first to fail. A capital D sorts
    // before lowercase letters, and the plain e (0x65) sorts before the precomposed letter's lead
    // byte (0xC3). Only the collision key can then refuse those pairs.
    const Case cases[] = {
        {"valid", {}, {}, ""},
        {"an entry with mirrors",
         {},
         [](json::Value& r) { r["files"][1]["mirrors"] = json::Value::array(); },
         "client file manifest is invalid JSON."},
        {"an entry without its address", {}, [](json::Value& r) { r["files"][0].erase("url"); },
         "client file manifest is invalid JSON."},
        {"a negative size", {}, [](json::Value& r) { r["files"][0]["size"] = -1; },
         "client file manifest is invalid JSON."},
        {"another version", {}, [](json::Value& r) { r["version"] = "2.1"; }, kClientIdentityMismatch},
        {"expiry written otherwise", {}, [](json::Value& r) { r["expiresAtUtc"] = "2026-10-08T00:00:01Z"; },
         kClientIdentityMismatch},
        {"another document type", {}, [](json::Value& r) { r["manifestType"] = "latest"; }, kClientIdentityMismatch},
        {"another content version", {}, [](json::Value& r) { r["contentVersion"] = 2; }, kClientIdentityMismatch},
        {"created before the key", {}, [](json::Value& r) { r["createdAtUtc"] = "2025-12-31T23:59:59Z"; },
         kClientPredatesKey},
        {"base path absolute", {}, [](json::Value& r) { r["basePath"] = "/files"; }, kRelativeArtifactLocationUnsafe},
        {"no entries", {}, with_files(json::Value::array()), kClientFileCountInvalid},
        {"paths out of order", {}, with_files(entries({{exe, 10}, {"data/b.pak", 5}, {"data/a.pak", 15}})),
         kPathsNotSorted},
        {"the same path twice", {}, with_files(entries({{exe, 10}, {"data/a.pak", 15}, {"data/a.pak", 5}})),
         kPathsNotSorted},
        {"a path before its own longer path", {},
         with_files(entries({{exe, 10}, {"data/a.pak", 15}, {"data/a.pak/more", 5}})), ""},
        {"capital letters sort first and collide", {},
         with_files(entries({{"Data/a.pak", 15}, {exe, 10}, {"data/a.pak", 5}})), kPathCollision},
        {"e with a combining accent against the precomposed letter", {},
         with_files(entries({{exe, 10}, {"cafe\xCC\x81.pak", 15}, {"caf\xC3\xA9.pak", 5}})), kPathCollision},
        {"the receipt namespace", {}, with_files(entries({{".release/latest.json", 15}, {exe, 10}, {"z", 5}})),
         kClaimsReceiptNamespace},
        {"the receipt namespace in capitals", {},
         with_files(entries({{".RELEASE/x", 15}, {exe, 10}, {"z", 5}})), kClaimsReceiptNamespace},
        {"a deeper receipt-named folder", {},
         with_files(entries({{exe, 10}, {"data/.release", 15}, {"data/.release/x", 5}})), ""},
        {"a device name", {}, with_files(entries({{exe, 10}, {"data/con.pak", 15}, {"data/d", 5}})),
         kReleasePathUnsafeSegment},
        {"a digest in capitals", {}, [](json::Value& r) { r["files"][1]["sha256"] = std::string(64, 'A'); },
         kClientFileDigestInvalid},
        {"an address with a query", {}, [](json::Value& r) { r["files"][1]["url"] = "files/a?x"; },
         kRelativeArtifactLocationUnsafe},
        {"sizes past 64 bits", {},
         [](json::Value& r) {
             // The maximum plus the next entry's 1 wraps a 64-bit sum, so the total must be
             // refused as overflowed instead of wrapping to a small number.
             r["files"][1]["size"] = std::numeric_limits<std::uint64_t>::max();
             r["files"][2]["size"] = 1;
         },
         kClientTotalOverflowed},
        {"zero-sized files", {}, with_files(entries({{exe, 30}, {"data/a.pak", 0}, {"data/b.pak", 0}})), ""},
        {"total differs from the entries", {}, [](json::Value& r) { r["totalSize"] = 31; },
         kTotalOrExecutableInvalid},
        {"total differs from latest.json", [](json::Value& r) { r["clientFilesTotalSize"] = 31; }, {},
         kTotalOrExecutableInvalid},
        {"executable not listed", [](json::Value& r) { r["executable"] = "Other.x86_64"; }, {},
         kTotalOrExecutableInvalid},
        {"executable listed in other letter case", [](json::Value& r) { r["executable"] = "torvane.X86_64"; }, {},
         ""},
    };
    // Each case signs a fresh pair, so apart from its edit it matches the valid case. Its
    // latest.json names its exact bytes, which lets the content rules be reached. By the table, a
    // path and a longer path under it pass, the receipt namespace is refused only as a first
    // segment and in any letter case, and an executable differing only in letter case is accepted.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(verify(signing_.release(c.edit_latest, c.edit_files)), c.message);
    }
}

// Any change to the bytes latest.json names is refused as not authorised, before the manifest is
// checked any further.
TEST_F(ClientFileManifest, IsAuthorizedByLatestBeforeItIsRead) {
    SignedRelease release = signing_.release();
    EXPECT_EQ(verify(release), "");

    SignedRelease longer = release;
    // A trailing space changes the length latest.json names.
    longer.files.document += " ";
    EXPECT_EQ(verify(longer), kNotAuthorizedByLatest);
    SignedRelease changed = release;
    // Overwriting the last character with ] keeps the length but changes the digest.
    changed.files.document.back() = ']';
    EXPECT_EQ(verify(changed), kNotAuthorizedByLatest);

    // Its own name and context are part of what is signed.
    EXPECT_EQ(verify(release, "client-files-2.1.json"), kEnvelopeInvalid);
    const json::Value latest = ReleaseSigning::latest_record();
    const json::Value files = ReleaseSigning::files_record(latest);
    SignedRelease other_context = release;
    // Signed with the latest context instead of client-files, under the same key and name.
    other_context.files = signing_.sign(files, "test-current", "latest", release.files_name);
    SignedRelease other_key_id = release;
    // Signed again with test-other passed as the extra key id argument, which the verifier reports
    // as differing key ids.
    other_key_id.files = signing_.sign(files, "test-current", "client-files", release.files_name, "test-other");
    // latest.json is re-signed to name each new document's size and digest, so authorisation
    // passes and the later envelope and key checks are what refuse.
    for (auto* changed_release : {&other_context, &other_key_id}) {
        json::Value record = latest;
        record["fileManifestSize"] = changed_release->files.document.size();
        record["fileManifestSha256"] = sha256_hex(changed_release->files.document);
        changed_release->latest = signing_.sign(record, "test-current", "latest", "latest.json");
    }
    EXPECT_EQ(verify(other_context), kEnvelopeInvalid);
    EXPECT_EQ(verify(other_key_id), kClientKeyIdsDiffer);
}

// Each document is authorised by a latest.json naming its exact length and digest, so that the
// canonical check is what refuses it.
TEST_F(ClientFileManifest, OnlyWhiteSpaceMayFollowTheValue) {
    // after is appended to the signed bytes. A line feed still reads as JSON but is not canonical,
    // while a NUL, alone, after a space or before more text, makes the bytes invalid JSON.
    struct Case { std::string_view name; std::string after; std::string_view message; };
    const Case cases[] = {
        {"nothing", "", ""},
        {"line feed", "\n", "client file manifest is not canonical JSON."},
        {"NUL", std::string(1, '\0'), "client file manifest is invalid JSON."},
        {"NUL and text", std::string("\0[]", 3), "client file manifest is invalid JSON."},
        {"space and NUL", std::string(" \0", 2), "client file manifest is invalid JSON."},
    };
    const SignedRelease release = signing_.release();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SignedRelease followed = release;
        followed.files.document += c.after;
        json::Value record = ReleaseSigning::latest_record();
        record["fileManifestSize"] = followed.files.document.size();
        record["fileManifestSha256"] = sha256_hex(followed.files.document);
        followed.latest = signing_.sign(record, "test-current", "latest", "latest.json");
        EXPECT_EQ(verify(followed), c.message);
    }
}

// Calls validate_signed_client_manifest directly on records built in memory, so no signing is
// involved and the count is the only rule that differs between the two calls.
TEST_F(ClientFileManifest, CountIsOneToOneHundredThousand) {
    const auto latest = [] {
        LatestReleaseManifest manifest;
        manifest.keyId = "test-current";
        manifest.channel = "preview";
        manifest.environment = "staging";
        manifest.version = "2.0";
        manifest.executable = "f000000";
        return manifest;
    }();
    // Paths are f followed by six zero-padded digits, unique and in byte order for these counts.
    // The first, f000000, is the executable latest names, every size is zero and each URL is the
    // base path plus the name.
    const auto manifest_of = [&](std::size_t count) {
        SignedClientFileManifest manifest;
        manifest.schemaVersion = 1;
        manifest.manifestType = "client-files";
        manifest.keyId = latest.keyId;
        manifest.channel = latest.channel;
        manifest.environment = latest.environment;
        manifest.version = latest.version;
        manifest.basePath = "files";
        for (std::size_t i = 0; i < count; ++i) {
            char path[32];
            std::snprintf(path, sizeof path, "f%06zu", i);
            manifest.files.push_back({path, std::string(64, 'a'), 0, std::string("files/") + path});
        }
        return manifest;
    };
    // 100,000 entries is the highest count accepted and one more is refused, while the no-entries
    // case above shows zero is refused too.
    EXPECT_EQ(outcome(validate_signed_client_manifest(policy_, manifest_of(100'000), latest)), "");
    EXPECT_EQ(outcome(validate_signed_client_manifest(policy_, manifest_of(100'001), latest)),
              kClientFileCountInvalid);
}

// The path with a plus is read back unchanged. The ordinary writer leaves the plus raw, while the
// signed bytes have it escaped. Escaping the plus signs of that text, or writing with
// canonical_client_manifest_text, must give the signed bytes exactly.
TEST_F(ClientFileManifest, SerializesAsSignedButForThePlusEscape) {
    const SignedRelease release = signing_.release({}, [](json::Value& r) {
        r["files"] = entries({{std::string(testing::kExecutable), 10}, {"data/a+b.pak", 15}, {"data/b.pak", 5}});
    });
    auto verifier = build_release_verifier(policy_);
    ASSERT_TRUE(verifier);
    auto latest = verify_latest_manifest(*verifier, release.latest.document, release.latest.signature, kNow,
                                         KeyAuthorizationMode::networkRelease);
    ASSERT_TRUE(latest);
    auto manifest = verify_client_file_manifest(*verifier, *latest, release.files.document, release.files.signature,
                                                release.files_name, kNow, KeyAuthorizationMode::networkRelease);
    ASSERT_TRUE(manifest) << manifest.error().message;
    EXPECT_EQ(manifest->files[1].path, "data/a+b.pak");
    const std::string text = serialize_signed_client_manifest(*manifest);
    EXPECT_NE(text.find("a+b"), std::string::npos);
    EXPECT_EQ(json::escape_plus_for_canonical_json(text), release.files.document);
    EXPECT_EQ(canonical_client_manifest_text(*manifest), release.files.document);

    // The direct writer and the value writer agree on every escape.
    SignedClientFileManifest odd = *manifest;
    // A quote, a backslash, control characters, a slash, a plus and multi-byte UTF-8, also used as
    // a URL, together with the largest size and a duplicated entry. Every escape and the widest
    // number thus reach both writers, whose outputs must match.
    odd.basePath = "q\"b\\s\x01\x1f\b\t\n\f\r/+\xC3\xA9\xF0\x9F\x8E\xAE";
    odd.files[0].url = odd.basePath;
    odd.files[2].size = std::numeric_limits<std::uint64_t>::max();
    odd.files.push_back(odd.files[0]);
    EXPECT_EQ(canonical_client_manifest_text(odd), json::write_canonical_json(signed_client_manifest_record(odd)));
    // An empty files array must be written the same way by both writers as well.
    odd.files.clear();
    EXPECT_EQ(canonical_client_manifest_text(odd), json::write_canonical_json(signed_client_manifest_record(odd)));
}

// Written by hand with the keys in the document's order, so a wrong order shared by the test
// records and the verifier cannot hide.
TEST(GoldenClientFileManifest, HandWrittenDocumentIsCanonical) {
    // Read from the folder named by TORVANE_RELEASE_TEST_DATA; an empty read stops the test before
    // parsing.
    const std::string document = testing::read_text(std::string(TORVANE_RELEASE_TEST_DATA) + "/golden-client-files.json");
    ASSERT_FALSE(document.empty());
    // The document is read with the record reader, and canonical_client_manifest_text is passed as
    // the writer it is checked against, so any form other than the canonical one would be refused
    // here.
    auto manifest = read_canonical_document(document, kClientFileManifestName, read_signed_client_manifest_record,
                                            canonical_client_manifest_text);
    ASSERT_TRUE(manifest) << manifest.error().message;
    EXPECT_EQ(manifest->totalSize, 12u);
    ASSERT_EQ(manifest->files.size(), 2u);
    EXPECT_EQ(manifest->files[1].path, "data/caf\xC3\xA9 + more.pak");
    EXPECT_EQ(manifest->files[1].url, "https://cdn.torvane.example/files/a?v=1");
    // Writing the parsed record back must reproduce the file byte for byte, including the plus in
    // the path and the query in the URL.
    EXPECT_EQ(json::write_canonical_json(signed_client_manifest_record(*manifest)), document);
}

// The key lowers letters and composes canonical equivalents, so paths sharing a key collide in the
// manifest. Sharp s is left as it is, and capital sigma lowers to the same letter wherever it
// stands.
TEST(PathCollisionKey, FoldsCaseAndCanonicalEquivalence) {
    struct Case { std::string_view name; std::string_view path; std::string_view key; };
    const Case cases[] = {
        {"ASCII letters lowered", "Data/Game.PAK", "data/game.pak"},
        {"combining accent composed", "E\xCC\x81t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
        {"dotted capital I becomes two code points", "\xC4\xB0", "i\xCC\x87"},
        {"Kelvin sign", "\xE2\x84\xAA", "k"},
        {"sharp s unchanged", "stra\xC3\x9F" "e", "stra\xC3\x9F" "e"},
        {"capital sigma lowered without regard to its place", "\xCE\x9F\xCE\xA3", "\xCE\xBF\xCF\x83"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(path_collision_key(c.path), c.key);
    }
}

// Only the text after the last slash is kept, a query included, and a name without a slash comes
// back whole.
TEST(ClientManifestFileName, IsTheLastSegmentAsWritten) {
    EXPECT_EQ(client_manifest_file_name("releases/client-files-2.0.json"), "client-files-2.0.json");
    EXPECT_EQ(client_manifest_file_name("client.json"), "client.json");
    EXPECT_EQ(client_manifest_file_name("https://cdn.example/a/files.json?v=2"), "files.json?v=2");
}

}  // namespace
}  // namespace torvane::release
