// "settings.json": the strict reading, the record, its rules, and the bytes written for it; the
// file's reader, straight from the text, takes exactly the record the page's argument reader takes.
#include "core/strict_json.hpp"
#include "fuzz_support.hpp"
#include "settings/settings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace torvane;
    const auto bytes = fuzz::bytes_of(data, size);
    auto from_text = settings::read_settings_document(bytes);
    auto document = json::parse_strict(bytes);
    auto from_tree = document ? settings::read_settings_record(*document)
                              : json::Read<settings::LauncherSettings>(std::unexpected(document.error()));
    fuzz::require(from_text.has_value() == from_tree.has_value());
    if (from_text) fuzz::require(*from_text == *from_tree);
    if (!document || !document->is_object()) return 0;
    auto record = settings::read_settings_record(*document);
    if (!record) return 0;
    if (settings::validate_settings(*record)) {
        auto again = json::parse_strict(settings::encode_settings(*record));
        fuzz::require(again && settings::read_settings_record(*again).has_value());
    }
    return 0;
}
