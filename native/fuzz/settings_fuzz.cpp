// "settings.json": the strict reading, the record, its rules, and the bytes written for it. The
// file's reader takes exactly the record the page's argument reader takes from the tree of the same
// text, and the page's argument reader refuses a tree just where the typed reads of that tree, key
// by key in record order, would first refuse it, with the same words.
#include <variant>

#include "core/strict_json.hpp"
#include "fuzz_support.hpp"
#include "settings/settings.hpp"

namespace {

using namespace torvane;
using settings::LauncherSettings;

template <class T>
json::Read<void> typed_read(const json::Value& object, std::string_view key, T& out) {
    auto read = [&] {
        if constexpr (std::is_same_v<T, std::string>) return json::read_text(object, key);
        else if constexpr (std::is_same_v<T, bool>) return json::read_bool(object, key);
        else return json::read_unsigned<T>(object, key);
    }();
    if (!read) return std::unexpected(read.error());
    out = *read;
    return {};
}

// The record as the typed reads of a tree take it, key by key in record order.
json::Read<LauncherSettings> read_key_by_key(const json::Value& object) {
    if (!object.is_object()) return std::unexpected(json::JsonFault{"not an object"});
    LauncherSettings s;
    for (auto read : {typed_read(object, "installRoot", s.installRoot),
                      typed_read(object, "bandwidthLimitKbps", s.bandwidthLimitKbps),
                      typed_read(object, "downloadWhilePlaying", s.downloadWhilePlaying),
                      typed_read(object, "automaticUpdates", s.automaticUpdates),
                      typed_read(object, "updateWindow", s.updateWindow),
                      typed_read(object, "startWithWindows", s.startWithWindows),
                      typed_read(object, "launchBehavior", s.launchBehavior),
                      typed_read(object, "notificationsEnabled", s.notificationsEnabled),
                      typed_read(object, "notifyUpdates", s.notifyUpdates),
                      typed_read(object, "notifyMaintenance", s.notifyMaintenance),
                      typed_read(object, "language", s.language),
                      typed_read(object, "reducedMotion", s.reducedMotion),
                      typed_read(object, "highContrast", s.highContrast),
                      typed_read(object, "textScale", s.textScale)}) {
        if (!read) return std::unexpected(read.error());
    }
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto bytes = fuzz::bytes_of(data, size);
    auto from_text = settings::read_settings_document(bytes);
    auto document = json::parse_strict(bytes);
    auto from_tree = document ? settings::read_settings_record(*document)
                              : json::Read<settings::LauncherSettings>(std::unexpected(document.error()));
    fuzz::require(from_text.has_value() == from_tree.has_value());
    if (from_text) fuzz::require(*from_text == *from_tree);
    if (!document || !document->is_object()) return 0;
    auto key_by_key = read_key_by_key(*document);
    fuzz::require(key_by_key.has_value() == from_tree.has_value());
    if (key_by_key) fuzz::require(*key_by_key == *from_tree);
    else fuzz::require(key_by_key.error().detail == from_tree.error().detail);
    auto record = settings::read_settings_record(*document);
    if (!record) return 0;
    if (settings::validate_settings(*record)) {
        auto again = json::parse_strict(settings::encode_settings(*record));
        fuzz::require(again && settings::read_settings_record(*again).has_value());
    }
    return 0;
}
