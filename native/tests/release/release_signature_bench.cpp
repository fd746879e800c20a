// Verifying an 8 MiB canonical document (envelope read, SHA-256 for the envelope check, signed
// message, Ed25519) against hashing the same bytes once with SHA-256.
#include <benchmark/benchmark.h>

#include "core/canonical_json.hpp"
#include "core/sha256.hpp"
#include "release/canonical_document.hpp"
#include "test_signer.hpp"

namespace {

using namespace torvane;
using namespace torvane::release;

struct Fixture {
    testing::TestSigner signer = testing::TestSigner::generate();
    ReleaseSigningKey key = signer.signing_key("bench-key");
    std::string document;
    std::string envelope_bytes;

    Fixture() {
        const std::string shell = R"({"schemaVersion":1,"payload":""})";
        json::Value record = json::Value::object();
        record["schemaVersion"] = 1u;
        record["payload"] = std::string(kMaxSignedDocumentBytes - shell.size(), 'x');
        document = json::write_canonical_json(record);
        envelope_bytes = json::write_canonical_json(
            signature_envelope_record(signer.envelope_for(document, "bench-key", "latest.json", "latest")));
    }
};

const Fixture& fixture() {
    static const Fixture instance;
    return instance;
}

void BM_VerifySignedDocument(benchmark::State& state) {
    const auto& f = fixture();
    for (auto _ : state) {
        auto envelope = parse_signature_envelope(f.envelope_bytes);
        auto verified = verify_detached_signature(f.document, *envelope, "latest.json", "latest", f.key);
        if (!verified) state.SkipWithError("verification failed");
        benchmark::DoNotOptimize(verified);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.document.size()));
}
BENCHMARK(BM_VerifySignedDocument)->Unit(benchmark::kMillisecond);

// The whole acceptance of a signed document: its own canonical check (strict read, rewrite,
// comparison) before the signature.
void BM_CanonicalCheckAndVerify(benchmark::State& state) {
    const auto& f = fixture();
    const auto as_is = [](const json::Value& value) -> json::Read<json::Value> { return value; };
    const auto same = [](const json::Value& value) -> const json::Value& { return value; };
    for (auto _ : state) {
        auto record = read_canonical_document(f.document, "latest manifest", as_is, same);
        auto envelope = parse_signature_envelope(f.envelope_bytes);
        auto verified = verify_detached_signature(f.document, *envelope, "latest.json", "latest", f.key);
        if (!record || !verified) state.SkipWithError("verification failed");
        benchmark::DoNotOptimize(verified);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.document.size()));
}
BENCHMARK(BM_CanonicalCheckAndVerify)->Unit(benchmark::kMillisecond);

void BM_Sha256SameBytes(benchmark::State& state) {
    const auto& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(sha256_hex(f.document));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.document.size()));
}
BENCHMARK(BM_Sha256SameBytes)->Unit(benchmark::kMillisecond);

}  // namespace
