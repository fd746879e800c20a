// The record of digests: what it reads is written and read back the same.
#include "fuzz_support.hpp"
#include "patch/digest_record.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace torvane;
    auto record = parse_digest_record(std::string(fuzz::bytes_of(data, size)));
    if (!record) return 0;
    fuzz::require(parse_digest_record(serialize_digest_record(record->install_root(), record->folder(), record->rows())) ==
                  record);
    return 0;
}
