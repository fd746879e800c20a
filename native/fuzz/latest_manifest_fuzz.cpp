// latest.json and its signature document, as fetched: the document, then "\n\n", then the envelope;
// a document that verifies goes on to the policy rules.
#include "fuzz_support.hpp"
#include "release/latest_manifest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace torvane;
    using namespace torvane::release;
    const auto [document, envelope] = fuzz::split_in_two(fuzz::bytes_of(data, size));
    auto verified = verify_latest_manifest(fuzz::fuzz_verifier(), document, envelope, fuzz::fuzz_now(),
                                           KeyAuthorizationMode::networkRelease);
    if (verified) (void)check_latest_manifest_policy(fuzz::fuzz_policy(), verified->manifest, fuzz::fuzz_now(), true);
    return 0;
}
