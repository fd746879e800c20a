// The strict JSON reader: what it accepts is written back compactly and read again the same, and
// the one-pass reader that passes over a value accepts exactly what it accepts.
#include "core/json_reader.hpp"
#include "core/strict_json.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace torvane;
    const auto bytes = fuzz::bytes_of(data, size);
    auto value = json::parse_strict(bytes);
    json::StrictReader reader(bytes);
    const bool skipped = reader.skip_value() && reader.at_end();
    fuzz::require(skipped == value.has_value());
    if (!value) return 0;
    const std::string text = json::dump_compact(*value);
    auto again = json::parse_strict(text);
    fuzz::require(again.has_value());
    fuzz::require(json::dump_compact(*again) == text);
    return 0;
}
