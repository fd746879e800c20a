#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/build_config.hpp"
#include "core/error.hpp"
#include "core/strict_json.hpp"
#include "patch/client_manifest.hpp"

namespace torvane {

// The release offer: what the release host says the current release is and where its parts are.
struct PatchManifest {
    std::string arguments;      // the launch profile's arguments; "" when absent
    std::string version;        // the release version, and the name of its version folder
    std::string clientArchive;  // a whole-client archive; only its presence matters
    std::string clientSha256;
    std::string fileManifest;   // the client file manifest's location under the channel's address
    std::string executable;     // the game executable's path inside a version folder
    std::string backendUrl;
    std::string fishnetAddress;
    std::uint16_t fishnetPort = 0;

    friend bool operator==(const PatchManifest&, const PatchManifest&) = default;
};

// The unsigned JSON forms read on the development channel, straight from the document's text under
// the strict JSON rules: camelCase keys, keys not listed ignored (their values checked, not kept);
// a missing key (but `arguments` and `mirrors`), a key twice or a value of another type refuses the
// document. Of a file list longer than the 250,000 entries a list may have, the entries past the
// 250,001st are checked but not kept: the count alone refuses such a list. Of an entry's mirrors,
// those after the first that is no safe path are checked as texts but not kept: the check of the
// mirrors stops at that one.
json::Read<PatchManifest> read_patch_manifest(std::string_view text);
json::Read<ClientFileManifest> read_client_file_manifest(std::string_view text);

// The offer's own checks, in order: version, file manifest, archive checksum, safe paths, the
// approved backend (the build's account service) and the approved realtime endpoint (the build's
// realtime host, port 7770). Kind "invalidManifest".
Result<void> validate_patch_manifest(const PatchManifest& manifest, const BuildConfig& config);

// The file list against the offer, in order: version, file count (1 to 250,000), base path, each
// entry's path (after normalising and lowering: no duplicates, and no path that is a folder of
// another; every channel's list passes here before anything is downloaded), digest, address and mirrors, the
// total size, and the executable being one of the entries. Kind "invalidManifest".
Result<void> validate_client_file_manifest(const ClientFileManifest& manifest, std::string_view version,
                                           std::string_view executable);

// A release version is a folder name: it must be its own trimmed form and a safe single segment of
// at most 100 bytes, on every channel, before anything is joined with it.
Result<void> check_release_version_folder(std::string_view version);

}  // namespace torvane
