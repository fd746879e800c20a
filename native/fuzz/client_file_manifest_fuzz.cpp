// The client file manifest: its canonical check, then the identity and entry rules (paths, their
// collision keys, digests, addresses, totals) against a latest-release document of the same release.
#include "fuzz_support.hpp"
#include "release/canonical_document.hpp"
#include "release/client_file_manifest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace torvane;
    using namespace torvane::release;
    auto manifest = read_canonical_document(fuzz::bytes_of(data, size), kClientFileManifestName,
                                            read_signed_client_manifest_record, canonical_client_manifest_text);
    if (!manifest) return 0;
    LatestReleaseManifest latest;
    latest.keyId = manifest->keyId;
    latest.channel = "preview";
    latest.environment = "staging";
    latest.version = manifest->version;
    latest.releaseSequence = manifest->releaseSequence;
    latest.createdAtUtc = manifest->createdAtUtc;
    latest.expiresAtUtc = manifest->expiresAtUtc;
    latest.protocolVersion = manifest->protocolVersion;
    latest.contentVersion = manifest->contentVersion;
    latest.executable = "Torvane.x86_64";
    latest.clientFilesTotalSize = manifest->totalSize;
    (void)validate_signed_client_manifest(fuzz::fuzz_policy(), *manifest, latest);
    return 0;
}
