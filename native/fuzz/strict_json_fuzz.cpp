// The strict JSON reader: what it accepts is written back compactly and read again the same.
#include "core/strict_json.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace torvane;
    auto value = json::parse_strict(fuzz::bytes_of(data, size));
    if (!value) return 0;
    const std::string text = json::dump_compact(*value);
    auto again = json::parse_strict(text);
    fuzz::require(again.has_value());
    fuzz::require(json::dump_compact(*again) == text);
    return 0;
}
