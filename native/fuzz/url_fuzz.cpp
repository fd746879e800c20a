// The URL parser of https addresses.
#include "core/url.hpp"
#include "fuzz_support.hpp"

// Passes the fuzz input as an address; the check is that any address the parser accepts, printed
// through href, is accepted again.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace torvane;
    auto parsed = url::parse_https_url(fuzz::bytes_of(data, size));
    if (parsed) {
        const std::string href = parsed->href();
        fuzz::require(url::parse_https_url(href).has_value());
    }
    return 0;
}
