// The resume record of a partial download: what it reads is written and read back the same.
#include "download/partial_metadata.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace torvane;
    auto record = parse_partial_metadata(fuzz::bytes_of(data, size));
    if (!record) return 0;
    fuzz::require(parse_partial_metadata(serialize_partial_metadata(*record)) == record);
    return 0;
}
