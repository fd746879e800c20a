#pragma once

// Signed release documents for tests, written by the release signing tool with keys made for the
// test, and a trust policy of those keys. Nothing here belongs to a release authority.
#include <fcntl.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/base64.hpp"
#include "core/canonical_json.hpp"
#include "core/sha256.hpp"
#include "core/strict_json.hpp"
#include "core/utc_timestamp.hpp"
#include "release/trust_policy.hpp"
#include "support/child_process.hpp"
#include "support/run_binary.hpp"
#include "support/temp_folder.hpp"
#include "test_signer.hpp"

namespace torvane::testing {

// The message of a failed result; empty for success.
template <class T>
std::string outcome(const Result<T>& result) {
    return result ? "" : result.error().message;
}

inline UtcInstant utc(std::string_view text) { return *parse_canonical_utc_timestamp(text); }

struct SignedDocument {
    std::string document;
    std::string signature;
};

// One signing key: its private key in a PEM file for the tool, its record for the policy.
struct TestKey {
    TestSigner signer = TestSigner::generate();
    release::ReleaseSigningKey record;
    std::filesystem::path pem;
};

using JsonEdit = std::function<void(json::Value&)>;

inline constexpr std::string_view kCreated = "2026-10-01T00:00:00Z";
inline constexpr std::string_view kExpires = "2026-10-08T00:00:00Z";
inline constexpr std::string_view kExecutable = "Torvane.x86_64";
// The preview channel's key id in the launcher's key table; a test build given a trust file
// (TORVANE_TEST_TRUST_FILE) takes that key's public key from the file.
inline constexpr std::string_view kPreviewKeyId = "vfbzvdg-duwdzcdf-0023-47103603";

inline std::string utc_text(std::chrono::system_clock::time_point when) {
    return format_canonical_utc_timestamp(std::chrono::floor<std::chrono::seconds>(when));
}

// A release as the tests build it: the client file manifest is signed first, so that its length
// and digest go into the latest-release document.
struct SignedRelease {
    SignedDocument latest;
    SignedDocument files;
    std::string files_name;
};

class ReleaseSigning {
public:
    ReleaseSigning() { add_key("test-current", "2026-01-01T00:00:00Z", 1, release::ReleaseKeyStatus::current); }

    // Adds a key to the policy (keys in order of activation).
    const TestKey& add_key(std::string id, std::string_view activation, std::uint64_t floor,
                           release::ReleaseKeyStatus status) {
        auto& key = keys_.emplace_back();
        key.record = key.signer.signing_key(id);
        key.record.activatedAtUtc = utc(activation);
        key.record.releaseFloor = floor;
        key.record.clientFloor = floor;
        key.record.status = status;
        key.pem = folder_ / (id + ".pem");
        write_text(key.pem, key.signer.private_pem());
        return key;
    }

    // The key a test-build binary trusts through `write_trust_file`: the preview channel's key id,
    // activation and floors, with a public key made for the test.
    const TestKey& add_preview_channel_key() {
        return add_key(std::string(kPreviewKeyId), "2026-09-11T00:00:00Z", 1, release::ReleaseKeyStatus::current);
    }

    // A trust file naming the preview channel key's public key, and stable keys no one signs with.
    void write_trust_file(const std::filesystem::path& file) const {
        auto base64_of = [](const release::Ed25519PublicKey& key) {
            return encode_base64(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
        };
        json::Value trust = json::Value::object();
        trust["preview"]["publicKeys"][std::string(kPreviewKeyId)] = base64_of(key(kPreviewKeyId).record.publicKey);
        trust["preview"]["ledgerDigest"] = std::string(64, '0');
        trust["stable"]["publicKeys"]["ldqfljj-sloskma-3292-74"] = base64_of(TestSigner::generate().public_key());
        trust["stable"]["publicKeys"]["vlqywcw-kcxgxvv-4108-96"] = base64_of(TestSigner::generate().public_key());
        trust["stable"]["ledgerDigest"] = std::string(64, '0');
        write_text(file, json::dump_compact(trust));
    }

    // Makes a latest-release record valid at the time of the test: made an hour ago, valid a week.
    static void valid_now(json::Value& latest) {
        const auto now = std::chrono::system_clock::now();
        latest["createdAtUtc"] = utc_text(now - std::chrono::hours(1));
        latest["expiresAtUtc"] = utc_text(now + std::chrono::hours(24 * 7));
    }

    const TestKey& key(std::string_view id) const {
        for (const auto& key : keys_) {
            if (key.record.keyId == id) return key;
        }
        ADD_FAILURE() << "no test key " << id;
        return keys_.front();
    }

    // Valid and complete, without a ledger baseline.
    release::ReleaseTrustPolicy policy() const {
        release::ReleaseTrustPolicy policy;
        policy.channel = "preview";
        policy.environment = "staging";
        policy.launcherVersion = "1.0.1";
        for (const auto& key : keys_) policy.keys.push_back(key.record);
        policy.supportedProtocolVersion = 1;
        policy.supportedContentVersion = 1;
        policy.keysProvisioned = true;
        policy.ledgerExempt = true;
        return policy;
    }

    // The record is written by the tool as given; its keys must already be in the document's order.
    SignedDocument sign(const json::Value& record, std::string_view key_id, std::string_view context,
                        std::string_view signed_file, std::string_view envelope_key_id = {}) const {
        const auto& signing_key = key(key_id);
        const auto record_file = folder_ / "record.json";
        write_text(record_file, json::dump_compact(record));
        const std::string tool = binary_dir() + "/tools/torvane-release-sign";
        const int status = run_child(
            {tool, "--record", record_file.string(), "--key", signing_key.pem.string(), "--key-id",
             std::string(envelope_key_id.empty() ? key_id : envelope_key_id), "--context", std::string(context),
             "--signed-file", std::string(signed_file), "--document", (folder_ / "doc").string(), "--signature",
             (folder_ / "doc.sig").string()},
            only_environment({}));
        EXPECT_EQ(status, 0) << "the signing tool failed";
        return {read_text(folder_ / "doc"), read_text(folder_ / "doc.sig")};
    }

    static json::Value file_entry(std::string path, std::uint64_t size) {
        json::Value entry = json::Value::object();
        entry["path"] = path;
        entry["sha256"] = sha256_hex(path);
        entry["size"] = size;
        entry["url"] = "files/" + path;
        return entry;
    }

    static json::Value latest_record(std::string_view key_id = "test-current") {
        json::Value r = json::Value::object();
        r["schemaVersion"] = 1;
        r["manifestType"] = "latest";
        r["keyId"] = key_id;
        r["channel"] = "preview";
        r["environment"] = "staging";
        r["version"] = "2.0";
        r["releaseSequence"] = 5;
        r["minimumClientReleaseSequence"] = 1;
        r["createdAtUtc"] = kCreated;
        r["expiresAtUtc"] = kExpires;
        r["minimumLauncherVersion"] = "1.0.1";
        r["protocolVersion"] = 1;
        r["minimumProtocolVersion"] = 1;
        r["contentVersion"] = 1;
        r["minimumContentVersion"] = 1;
        r["clientArchive"] = "client/torvane-2.0.zip";
        r["clientSha256"] = sha256_hex("client");
        r["clientSize"] = 100;
        r["fileManifest"] = "releases/client-files-2.0.json";
        r["fileManifestSha256"] = sha256_hex("files");
        r["fileManifestSize"] = 1;
        r["clientFilesTotalSize"] = 30;
        r["launcherArchive"] = "https://downloads.torvane.example/launcher/torvane-launcher-1.0.1.zip";
        r["launcherSha256"] = sha256_hex("launcher");
        r["launcherSize"] = 200;
        r["launcherExeSha256"] = sha256_hex("launcher exe");
        r["executable"] = kExecutable;
        r["backendUrl"] = "https://api.torvane.example";
        r["fishnetAddress"] = "play.torvane.example";
        r["fishnetPort"] = 7770;
        r["arguments"] = "";
        r["patchNotes"] = "notes/2.0.html";
        return r;
    }

    // The client file manifest that goes with `latest`: the executable and two more files, 30 bytes.
    static json::Value files_record(const json::Value& latest) {
        json::Value r = json::Value::object();
        r["schemaVersion"] = 1;
        r["manifestType"] = "client-files";
        for (const char* key : {"keyId", "channel", "environment", "version", "releaseSequence", "createdAtUtc",
                                "expiresAtUtc", "protocolVersion", "contentVersion"}) {
            r[key] = latest[key];
        }
        r["basePath"] = "files";
        r["totalSize"] = 30;
        r["files"] = json::Value::array({file_entry(std::string(kExecutable), 10), file_entry("data/a.pak", 15),
                                         file_entry("data/b.pak", 5)});
        return r;
    }

    // Game files as a test lays them out: each path with its exact contents.
    using GameFiles = std::vector<std::pair<std::string, std::string>>;

    static std::uint64_t total_size(const GameFiles& game_files) {
        std::uint64_t total = 0;
        for (const auto& [path, content] : game_files) total += content.size();
        return total;
    }

    // Lists the game files in a client file manifest record with their real sizes and digests, so
    // local copies of the same contents match.
    static void list_game_files(json::Value& manifest, const GameFiles& game_files) {
        json::Value entries = json::Value::array();
        for (const auto& [path, content] : game_files) {
            json::Value entry = json::Value::object();
            entry["path"] = path;
            entry["sha256"] = sha256_hex(content);
            entry["size"] = content.size();
            entry["url"] = "files/" + path;
            entries.push_back(entry);
        }
        manifest["totalSize"] = total_size(game_files);
        manifest["files"] = entries;
    }

    // A whole release: both documents signed by `key_id`, each changed by its edit first (the files
    // edit sees the latest record as it stands after its own edit).
    SignedRelease release(const JsonEdit& edit_latest = {}, const JsonEdit& edit_files = {},
                          std::string_view key_id = "test-current") const {
        json::Value latest = latest_record(key_id);
        if (edit_latest) edit_latest(latest);
        json::Value files = files_record(latest);
        if (edit_files) edit_files(files);
        SignedRelease out;
        out.files_name = latest["fileManifest"].get<std::string>();
        out.files_name = out.files_name.substr(out.files_name.rfind('/') + 1);
        out.files = sign(files, key_id, "client-files", out.files_name);
        latest["fileManifestSize"] = out.files.document.size();
        latest["fileManifestSha256"] = sha256_hex(out.files.document);
        out.latest = sign(latest, key_id, "latest", "latest.json");
        return out;
    }

    // A release valid at the time of the test whose documents list `game_files` (their total, and
    // each one's size and digest), signed by `key_id`; `edit_latest` changes the latest-release
    // record further.
    SignedRelease game_release(const GameFiles& game_files, std::string_view key_id, const JsonEdit& edit_latest = {}) const {
        return release(
            [&](json::Value& latest) {
                valid_now(latest);
                latest["clientFilesTotalSize"] = total_size(game_files);
                if (edit_latest) edit_latest(latest);
            },
            [&](json::Value& files) { list_game_files(files, game_files); }, key_id);
    }

    // Puts the release where a release host serves a channel: the documents and any game files
    // given under "files/".
    static void publish(const std::filesystem::path& channel_folder, const SignedRelease& release,
                        const GameFiles& game_files = {}) {
        write_text(channel_folder / "latest.json", release.latest.document);
        write_text(channel_folder / "latest.json.sig", release.latest.signature);
        write_text(channel_folder / "releases" / release.files_name, release.files.document);
        write_text(channel_folder / "releases" / (release.files_name + ".sig"), release.files.signature);
        for (const auto& [path, content] : game_files) write_text(channel_folder / "files" / path, content);
    }

    // Lays out an installed release as an update leaves it: "versions/<version>" with the game
    // files (the executable runnable) and the receipts, and ".current" naming the version.
    static void install(const std::filesystem::path& install_root, std::string_view version,
                        const SignedRelease& release, const GameFiles& game_files) {
        const auto folder = install_root / "versions" / version;
        install_receipts(install_root, version, release);
        for (const auto& [path, content] : game_files) {
            write_text(folder / path, content);
            if (path == kExecutable) std::filesystem::permissions(folder / path, std::filesystem::perms(0755));
        }
        write_text(install_root / ".current", std::string(version) + "\n");
    }

    // Writes the release's receipts into "versions/<folder>/.release" of the install root.
    static void install_receipts(const std::filesystem::path& install_root, std::string_view folder,
                                 const SignedRelease& release) {
        const auto receipts = install_root / "versions" / folder / ".release";
        write_text(receipts / "latest.json", release.latest.document);
        write_text(receipts / "latest.json.sig", release.latest.signature);
        write_text(receipts / release.files_name, release.files.document);
        write_text(receipts / (release.files_name + ".sig"), release.files.signature);
    }

    const std::filesystem::path& folder() const { return folder_.path(); }

private:
    TempFolder folder_;
    std::deque<TestKey> keys_;  // handed out by reference
};

}  // namespace torvane::testing
