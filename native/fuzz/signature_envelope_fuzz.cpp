// The signature document and the detached signature check over a fixed document.
#include "fuzz_support.hpp"
#include "release/signature.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace torvane;
    using namespace torvane::release;
    auto envelope = parse_signature_envelope(fuzz::bytes_of(data, size));
    if (!envelope) return 0;
    constexpr std::string_view kDocument = R"({"schemaVersion":1})";
    (void)verify_detached_signature(kDocument, *envelope, "latest.json", kLatestContext, fuzz::fuzz_policy().keys.front());
    return 0;
}
