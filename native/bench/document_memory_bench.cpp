// Reads <file> whole and checks it as one kind of signed document ("latest", "client-files" or
// "envelope"), reads it as one of the development channel's unsigned documents ("offer" or
// "file-list"), reads it with the strict JSON reader alone ("strict") or only reads the file
// ("none"), and prints the outcome (for a file list, also its check against its own version and an
// executable "a", whose refusal is what an unsafe entry gives); "settings" loads the launcher settings of the preview channel
// instead, with <file> in place as its "settings.json" (XDG_DATA_HOME chooses the folder), without
// reading it first. scripts/bench-documents measures the process's peak memory around it.
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "core/sha256.hpp"
#include "core/strict_json.hpp"
#include "one_key_policy.hpp"
#include "patch/patch_manifest.hpp"
#include "release/client_file_manifest.hpp"
#include "release/latest_manifest.hpp"
#include "release/signature.hpp"
#include "settings/settings.hpp"

namespace {

using namespace torvane;
using namespace torvane::release;

// An envelope that reads as canonical, so that the document's own check is what decides.
constexpr std::string_view kEnvelope =
    R"({"schemaVersion":1,"keyId":"bench-key","algorithm":"Ed25519","documentContext":"latest",)"
    R"("signedFile":"latest.json","signedSha256":"0000000000000000000000000000000000000000000000000000000000000000",)"
    R"("signature":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=="})";

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: document_memory_bench <file> latest|client-files|envelope|offer|file-list|strict|none|settings\n";
        return 2;
    }
    if (std::string_view(argv[2]) == "settings") {
        auto loaded = settings::load_settings(ReleaseChannel::preview);
        std::cout << (loaded ? "accepted" : loaded.error().message) << "\n";
        return 0;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::string document((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string kind = argv[2];
    ReleaseSigningKey key;
    key.keyId = "bench-key";
    key.publicKey.fill(0x11);
    const ReleaseTrustPolicy policy = testing::one_key_policy(key);
    const ReleaseVerifier verifier = testing::one_key_verifier(policy);
    const auto now = *parse_canonical_utc_timestamp("2026-10-01T00:01:00Z");
    std::string outcome = "read";
    if (kind == "latest") {
        auto verified = verify_latest_manifest(verifier, document, kEnvelope, now, KeyAuthorizationMode::networkRelease);
        outcome = verified ? "accepted" : verified.error().message;
    } else if (kind == "client-files") {
        VerifiedLatestManifest latest;
        latest.manifest.fileManifestSize = document.size();
        latest.manifest.fileManifestSha256 = sha256_hex(document);
        auto verified = verify_client_file_manifest(verifier, latest, document, kEnvelope, "client-files.json", now,
                                                    KeyAuthorizationMode::networkRelease);
        outcome = verified ? "accepted" : verified.error().message;
    } else if (kind == "envelope") {
        auto parsed = parse_signature_envelope(document);
        outcome = parsed ? "accepted" : parsed.error().message;
    } else if (kind == "offer") {
        outcome = read_patch_manifest(document) ? "read" : "refused";
    } else if (kind == "file-list") {
        auto list = read_client_file_manifest(document);
        if (list) {
            auto checked = validate_client_file_manifest(*list, list->version, "a");
            outcome = "read, " + std::to_string(list->files.size()) + " entries kept, " +
                      (checked ? std::string("accepted") : checked.error().message);
        } else {
            outcome = "refused";
        }
    } else if (kind == "strict") {
        auto value = json::parse_strict(document);
        outcome = value ? "read as JSON" : "not strict JSON";
    } else if (kind != "none") {
        return 2;
    }
    std::cout << outcome << "\n";
    return 0;
}
