// The receipts of an installed release: latest.json, "\n\n", latest.json.sig, read as the installed
// release's receipt is (the clock not checked), and the name of its client file manifest receipt.
#include "fuzz_support.hpp"
#include "release/release_history.hpp"
#include "release/release_receipts.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace torvane;
    using namespace torvane::release;
    const auto [document, envelope] = fuzz::split_in_two(fuzz::bytes_of(data, size));
    (void)verify_installed_receipt(fuzz::fuzz_verifier(), document, envelope, fuzz::fuzz_now());
    (void)check_client_manifest_receipt_name(document);
    return 0;
}
