// Verifying the largest signed client file manifest that fits the signed-document limit (73,581
// entries): authorisation, canonical check, envelope, signature and the entry rules, against
// hashing the same bytes once with SHA-256. Not a test: run by hand for the figures.
#include <cstdio>

#include <benchmark/benchmark.h>

#include "core/canonical_json.hpp"
#include "core/sha256.hpp"
#include "release/canonical_document.hpp"
#include "release/client_file_manifest.hpp"
#include "bench_trust.hpp"

namespace {

using namespace torvane;
using namespace torvane::release;

constexpr std::string_view kKeyId = testing::kBenchKeyId;
constexpr std::string_view kFileName = "client-files-2.0.json";

// Short paths of four base-36 digits, so that as many entries as can be fit the limit; digits sort
// before letters, so the paths come in byte order.
SignedClientFileEntry entry(std::size_t index) {
    constexpr std::string_view kDigits = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string path(4, '0');
    for (std::size_t at = 4, rest = index; at-- > 0; rest /= kDigits.size()) path[at] = kDigits[rest % kDigits.size()];
    return {path, sha256_hex(path), index % 10, path};
}

struct Fixture {
    testing::TestSigner signer = testing::TestSigner::generate();
    ReleaseTrustPolicy policy = testing::bench_policy(signer);
    ReleaseVerifier verifier = testing::bench_verifier(policy);
    VerifiedLatestManifest latest;
    std::string document;
    std::string envelope_bytes;

    Fixture() {
        SignedClientFileManifest manifest;
        manifest.schemaVersion = 1;
        manifest.manifestType = "client-files";
        manifest.keyId = kKeyId;
        manifest.channel = "preview";
        manifest.environment = "staging";
        manifest.version = "2.0";
        manifest.releaseSequence = 5;
        manifest.createdAtUtc = "2026-10-01T00:00:00Z";
        manifest.expiresAtUtc = "2026-10-08T00:00:00Z";
        manifest.protocolVersion = 1;
        manifest.contentVersion = 1;
        manifest.basePath = "files";
        // Entries are added until the next would pass the limit, with the total's digits allowed for.
        const std::size_t shell = json::write_canonical_json(signed_client_manifest_record(manifest)).size() + 20;
        std::size_t length = shell;
        for (std::size_t i = 0;; ++i) {
            SignedClientFileEntry next = entry(i);
            const std::size_t entry_length =
                json::write_canonical_json(json::Value::object({{"path", next.path}, {"sha256", next.sha256},
                                                                {"size", next.size}, {"url", next.url}}))
                    .size() + 1;
            if (length + entry_length > kMaxSignedDocumentBytes) break;
            length += entry_length;
            manifest.totalSize += next.size;
            manifest.files.push_back(std::move(next));
        }
        document = json::write_canonical_json(signed_client_manifest_record(manifest));

        latest.manifest.keyId = kKeyId;
        latest.manifest.channel = manifest.channel;
        latest.manifest.environment = manifest.environment;
        latest.manifest.version = manifest.version;
        latest.manifest.releaseSequence = manifest.releaseSequence;
        latest.manifest.createdAtUtc = manifest.createdAtUtc;
        latest.manifest.expiresAtUtc = manifest.expiresAtUtc;
        latest.manifest.protocolVersion = 1;
        latest.manifest.contentVersion = 1;
        latest.manifest.executable = manifest.files.front().path;
        latest.manifest.clientFilesTotalSize = manifest.totalSize;
        latest.manifest.fileManifestSize = document.size();
        latest.manifest.fileManifestSha256 = sha256_hex(document);
        envelope_bytes = json::write_canonical_json(
            signature_envelope_record(signer.envelope_for(document, kKeyId, kFileName, kClientFilesContext)));
        std::fprintf(stderr, "client file manifest: %zu entries, %zu bytes\n", manifest.files.size(), document.size());
    }
};

const Fixture& fixture() {
    static const Fixture instance;
    return instance;
}

const UtcInstant kNow = *parse_canonical_utc_timestamp("2026-10-01T00:01:00Z");

void BM_VerifyClientFileManifest(benchmark::State& state) {
    const auto& f = fixture();
    for (auto _ : state) {
        auto manifest = verify_client_file_manifest(f.verifier, f.latest, f.document, f.envelope_bytes, kFileName,
                                                    kNow, KeyAuthorizationMode::networkRelease);
        if (!manifest) state.SkipWithError(manifest.error().message.c_str());
        benchmark::DoNotOptimize(manifest);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.document.size()));
}
BENCHMARK(BM_VerifyClientFileManifest)->Unit(benchmark::kMillisecond);

// The parts: the canonical check alone, and the entry rules alone on the parsed record.
void BM_CanonicalCheckOnly(benchmark::State& state) {
    const auto& f = fixture();
    for (auto _ : state) {
        auto manifest = read_canonical_document(f.document, kClientFileManifestName, read_signed_client_manifest_record,
                                                canonical_client_manifest_text);
        if (!manifest) state.SkipWithError(manifest.error().message.c_str());
        benchmark::DoNotOptimize(manifest);
    }
}
BENCHMARK(BM_CanonicalCheckOnly)->Unit(benchmark::kMillisecond);

void BM_EntryRulesOnly(benchmark::State& state) {
    const auto& f = fixture();
    auto manifest = read_canonical_document(f.document, kClientFileManifestName, read_signed_client_manifest_record,
                                            canonical_client_manifest_text);
    for (auto _ : state) {
        auto valid = validate_signed_client_manifest(f.policy, *manifest, f.latest.manifest);
        if (!valid) state.SkipWithError(valid.error().message.c_str());
        benchmark::DoNotOptimize(valid);
    }
}
BENCHMARK(BM_EntryRulesOnly)->Unit(benchmark::kMillisecond);

void BM_Sha256SameBytes(benchmark::State& state) {
    const auto& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(sha256_hex(f.document));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.document.size()));
}
BENCHMARK(BM_Sha256SameBytes)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// A hostile document of the same size: one object of about 700,000 keys. Its strict reading must
// stay linear in the number of keys, or the launcher would hang before any signature is checked.
void BM_WideObjectStrictRead(benchmark::State& state) {
    static const std::string document = [] {
        std::string text = "{";
        for (std::size_t i = 0; text.size() < torvane::kMaxSignedDocumentBytes - 32; ++i) {
            if (i > 0) text += ',';
            text += "\"k" + std::to_string(i) + "\":0";
        }
        return text + "}";
    }();
    for (auto _ : state) {
        auto value = torvane::json::parse_strict(document);
        if (!value) state.SkipWithError("not read");
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_WideObjectStrictRead)->Unit(benchmark::kMillisecond);

}  // namespace
