// "settings.json": the strict reading, the record, its rules, and the bytes written for it.
#include "core/strict_json.hpp"
#include "fuzz_support.hpp"
#include "settings/settings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace torvane;
    auto document = json::parse_strict(fuzz::bytes_of(data, size));
    if (!document || !document->is_object()) return 0;
    auto record = settings::read_settings_record(*document);
    if (!record) return 0;
    if (settings::validate_settings(*record)) {
        auto again = json::parse_strict(settings::encode_settings(*record));
        fuzz::require(again && settings::read_settings_record(*again).has_value());
    }
    return 0;
}
