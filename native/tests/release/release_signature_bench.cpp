// The full check of an 8 MiB signed latest-release document (canonical check in one pass over the
// strict reading, envelope, key, Ed25519 over the signed message) against hashing the same bytes
// once with SHA-256; and the refusal of 8 MiB of nested empty arrays in place of the document, whose
// peak memory scripts/bench-documents measures. Not a test: run by hand for the figures.
#include <benchmark/benchmark.h>

#include "core/canonical_json.hpp"
#include "core/sha256.hpp"
#include "release/canonical_document.hpp"
#include "release/latest_manifest.hpp"
#include "release/signature.hpp"
#include "bench_trust.hpp"

namespace {

using namespace torvane;
using namespace torvane::release;

const UtcInstant kNow = *parse_canonical_utc_timestamp("2026-10-01T00:01:00Z");

LatestReleaseManifest small_manifest() {
    LatestReleaseManifest m;
    m.schemaVersion = 1;
    m.manifestType = "latest";
    m.keyId = testing::kBenchKeyId;
    m.channel = "preview";
    m.environment = "staging";
    m.version = "2.0";
    m.releaseSequence = 5;
    m.minimumClientReleaseSequence = 1;
    m.createdAtUtc = "2026-10-01T00:00:00Z";
    m.expiresAtUtc = "2026-10-08T00:00:00Z";
    m.minimumLauncherVersion = "1.0.0";
    m.protocolVersion = m.minimumProtocolVersion = m.contentVersion = m.minimumContentVersion = 1;
    m.clientArchive = "client-2.0.zip";
    m.clientSha256 = sha256_hex("client");
    m.clientSize = 1;
    m.fileManifest = "client-files-2.0.json";
    m.fileManifestSha256 = sha256_hex("files");
    m.fileManifestSize = 1;
    m.clientFilesTotalSize = 1;
    m.launcherArchive = "launcher-1.0.1.zip";
    m.launcherSha256 = sha256_hex("launcher");
    m.launcherSize = 1;
    m.launcherExeSha256 = sha256_hex("exe");
    m.executable = "Torvane.x86_64";
    m.backendUrl = "https://api.torvane.example";
    m.fishnetAddress = "play.torvane.example";
    m.fishnetPort = 7770;
    m.patchNotes = "notes-2.0.html";
    return m;
}

// An 8 MiB document whose bulk is one text of the kind a document carries: lines of prose of about
// 140 bytes, each with a non-ASCII letter, two escaped quotation marks, a "+" written as "\u002B"
// and an escaped line feed.
struct LatestFixture {
    testing::TestSigner signer = testing::TestSigner::generate();
    ReleaseTrustPolicy policy = testing::bench_policy(signer);
    ReleaseVerifier verifier = testing::bench_verifier(policy);
    std::string document;
    std::string envelope_bytes;

    LatestFixture() {
        LatestReleaseManifest manifest = small_manifest();
        const std::size_t shell = json::write_canonical_json(latest_manifest_record(manifest)).size();
        constexpr std::string_view kLine =
            "The northern pass opens at dawn; caravans from Ash Valley bring \"ember\" salt, and the "
            "Caf\xC3\xA9 of the Tower sells it at 3+1.\n";
        const std::size_t line_bytes = json::write_canonical_json(std::string(kLine)).size() - 2;
        std::size_t lines = 0;
        while (shell + (lines + 1) * line_bytes <= kMaxSignedDocumentBytes) ++lines;
        for (std::size_t i = 0; i < lines; ++i) manifest.arguments += kLine;
        manifest.arguments.append(kMaxSignedDocumentBytes - shell - lines * line_bytes, 'x');
        document = json::write_canonical_json(latest_manifest_record(manifest));
        envelope_bytes = json::write_canonical_json(
            signature_envelope_record(signer.envelope_for(document, testing::kBenchKeyId, "latest.json", "latest")));
    }
};

const LatestFixture& latest_fixture() {
    static const LatestFixture instance;
    return instance;
}

void BM_VerifyLatestManifest8MiB(benchmark::State& state) {
    const auto& f = latest_fixture();
    for (auto _ : state) {
        auto verified = verify_latest_manifest(f.verifier, f.document, f.envelope_bytes, kNow,
                                               KeyAuthorizationMode::networkRelease);
        if (!verified) state.SkipWithError(verified.error().message.c_str());
        benchmark::DoNotOptimize(verified);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.document.size()));
    state.counters["bytes"] = static_cast<double>(f.document.size());
}
BENCHMARK(BM_VerifyLatestManifest8MiB)->Unit(benchmark::kMillisecond);

// The canonical check alone: the reading and comparison in one pass.
void BM_CanonicalCheckOnly8MiB(benchmark::State& state) {
    const auto& f = latest_fixture();
    for (auto _ : state) {
        auto record = read_canonical_document(f.document, kLatestManifestName, read_latest_manifest_record,
                                              latest_manifest_record);
        if (!record) state.SkipWithError(record.error().message.c_str());
        benchmark::DoNotOptimize(record);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.document.size()));
}
BENCHMARK(BM_CanonicalCheckOnly8MiB)->Unit(benchmark::kMillisecond);

void BM_Sha256SameBytes(benchmark::State& state) {
    const auto& f = latest_fixture();
    for (auto _ : state) benchmark::DoNotOptimize(sha256_hex(f.document));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.document.size()));
}
BENCHMARK(BM_Sha256SameBytes)->Unit(benchmark::kMillisecond);

// 8 MiB of empty arrays, one list of them and one nested in each other, given as latest.json.
std::string nested_arrays(bool deep) {
    std::string text;
    text.reserve(kMaxSignedDocumentBytes);
    if (deep) {
        text.assign(kMaxSignedDocumentBytes / 2, '[');
        text.append(kMaxSignedDocumentBytes / 2, ']');
        return text;
    }
    text = "[";
    while (text.size() + 4 <= kMaxSignedDocumentBytes) text += "[],";
    text += "[]]";
    return text;
}

void BM_RefuseNestedArrays(benchmark::State& state) {
    const auto& f = latest_fixture();
    static const std::string wide = nested_arrays(false);
    static const std::string deep = nested_arrays(true);
    const std::string& document = state.range(0) != 0 ? deep : wide;
    for (auto _ : state) {
        auto verified =
            verify_latest_manifest(f.verifier, document, f.envelope_bytes, kNow, KeyAuthorizationMode::networkRelease);
        if (verified) state.SkipWithError("accepted");
        benchmark::DoNotOptimize(verified);
    }
}
BENCHMARK(BM_RefuseNestedArrays)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
