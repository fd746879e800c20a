// The trust file as a build input: the generator refuses a bad file, and the repository's default
// file carries keys and baseline digests that match the baseline documents beside it.
#include <filesystem>

#include <fcntl.h>
#include <gtest/gtest.h>

#include "core/base64.hpp"
#include "core/sha256.hpp"
#include "release/signature.hpp"
#include "support/child_process.hpp"
#include "support/run_binary.hpp"
#include "test_signer.hpp"

namespace torvane::release {
namespace {

namespace fs = std::filesystem;

using testing::read_text;

// Generates a new key on each call, so the two stable keys in trust_file differ; 32 raw bytes
// encode to 44 Base64 characters ending in one "=".
std::string key_text() {
    const auto key = testing::TestSigner::generate().public_key();
    return encode_base64(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
}

// A trust file whose preview part is given and whose stable part is well-formed.
std::string trust_file(std::string_view preview) {
    // The stable part uses the two stable key ids and 64 "b" digits, so cases built with this
    // helper vary only the preview part.
    return R"({"preview":)" + std::string(preview) + R"(,"stable":{"publicKeys":{"ldqfljj-sloskma-3292-74":")" +
           key_text() + R"(","vlqywcw-kcxgxvv-4108-96":")" + key_text() + R"("},"ledgerDigest":")" +
           std::string(64, 'b') + R"("}})";
}

std::string preview_part(std::string_view key, std::string_view digest) {
    return R"({"publicKeys":{"vfbzvdg-duwdzcdf-0023-47103603":")" + std::string(key) + R"("},"ledgerDigest":")" +
           std::string(digest) + "\"}";
}

TEST(TrustDataGenerator, RefusesABadFileSoTheBuildFails) {
    const std::string good_key = key_text();
    const std::string digest(64, 'a');
    const std::string neutral_point = "AQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
    const std::string no_point = "AgAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
    struct Case { std::string_view name; std::string file; int code; };
    // Only the first row exits 0. Dropping the last character leaves 43 characters without
    // padding; 33 bytes encode to exactly 44 characters with no "=", so only the decoded length
    // rejects that key. The two fixed texts are refused on the curve checks their row names give.
    const Case cases[] = {
        {"well-formed", trust_file(preview_part(good_key, digest)), 0},
        {"key without padding", trust_file(preview_part(good_key.substr(0, 43), digest)), 1},
        {"key of 33 bytes", trust_file(preview_part(encode_base64(std::string(33, 'k')), digest)), 1},
        {"key of small order", trust_file(preview_part(neutral_point, digest)), 1},
        {"key that names no point", trust_file(preview_part(no_point, digest)), 1},
        {"digest in upper case", trust_file(preview_part(good_key, std::string(64, 'A'))), 1},
        {"digest of 63 digits", trust_file(preview_part(good_key, std::string(63, 'a'))), 1},
        {"key under another id",
         trust_file(R"({"publicKeys":{"other":")" + good_key + R"("},"ledgerDigest":")" + digest + "\"}"), 1},
        {"extra key", trust_file(R"({"publicKeys":{"vfbzvdg-duwdzcdf-0023-47103603":")" + good_key + R"(","x":")" +
                                 good_key + R"("},"ledgerDigest":")" + digest + "\"}"), 1},
        {"no stable part", R"({"preview":)" + preview_part(good_key, digest) + "}", 1},
        {"not strict JSON", R"({"preview":{},"preview":{}})", 1},
    };
    // Named by process id like the signing tool's folder, so concurrent test processes do not
    // collide.
    const fs::path dir = fs::temp_directory_path() / ("torvane-trust-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string tool = testing::binary_dir() + "/tools/torvane-trust-data";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::write_text(dir / "trust.json", c.file);
        // out.cpp is removed before each run so a file left by an earlier passing row cannot
        // satisfy the existence check of a failing one.
        fs::remove(dir / "out.cpp");
        EXPECT_EQ(testing::run_child({tool, (dir / "trust.json").string(), (dir / "out.cpp").string()},
                                     testing::only_environment({})),
                  c.code);
        // Output exists exactly when the tool succeeds, so a refused trust file leaves no
        // generated source behind for the build to compile.
        EXPECT_EQ(fs::exists(dir / "out.cpp"), c.code == 0);
    }
    fs::remove_all(dir);
}

// The repository's own trust file: its digests are those of the baseline documents it ships, and
// each baseline is signed by the channel's current key. A publisher's own file is not checked here.
TEST(DefaultTrustData, MatchesTheBaselineDocuments) {
    if (!TORVANE_DEFAULT_TRUST_POLICY) GTEST_SKIP() << "built with a publisher's trust file";
    for (auto channel : {ReleaseChannel::preview, ReleaseChannel::stable}) {
        SCOPED_TRACE(channel_name(channel));
        const fs::path folder = fs::path(TORVANE_CONFIG_DIR) / "baseline" / std::string(channel_name(channel));
        const std::string document = read_text(folder / "latest.json");
        auto policy = build_release_trust_policy(channel);
        ASSERT_TRUE(policy);
        // The ledger digest must equal the SHA-256 hex of the shipped latest.json bytes as read,
        // so any byte change to the baseline, whitespace included, breaks this match.
        EXPECT_EQ(sha256_hex(document), policy->ledger->digest);
        auto envelope = parse_signature_envelope(read_text(folder / "latest.json.sig"));
        ASSERT_TRUE(envelope);
        // keys.front() is the policy's first key, and the signature must hold for signed file
        // "latest.json" under context "latest"; an ASSERT failing inside this loop ends the whole
        // test, leaving later channels unchecked.
        EXPECT_TRUE(verify_detached_signature(document, *envelope, "latest.json", "latest", policy->keys.front()));
    }
}

}  // namespace
}  // namespace torvane::release
