/*
 * Converts a partial download's resume record to compact JSON and back, and checks that a header
 * value holds only visible ASCII or tabs. Serializing always writes both keys, with null for an
 * absent validator, so parsing reads back an equal PartialMetadata.
 */
#include "download/partial_metadata.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "core/json_reader.hpp"

namespace torvane {

namespace {

// A null is no value; any other type makes the whole record unreadable.
bool read_optional_text(json::StrictReader& reader, std::optional<std::string>& out) {
    // A null leaves the optional as it was, which is empty for a freshly built PartialMetadata.
    if (reader.consume_null()) return true;
    std::string text;
    if (!reader.read_value(text)) return false;
    out = std::move(text);
    return true;
}

}  // namespace

bool is_visible_header_value(std::string_view value) noexcept {
    // An empty value passes, since all_of over no bytes is true.
    return std::ranges::all_of(value, [](char c) { return (c >= 32 && c <= 126) || c == '\t'; });
}

std::string serialize_partial_metadata(const PartialMetadata& metadata) {
    json::Value value;
    value["etag"] = metadata.etag ? json::Value(*metadata.etag) : json::Value(nullptr);
    value["lastModified"] = metadata.last_modified ? json::Value(*metadata.last_modified) : json::Value(nullptr);
    return json::dump_compact(value);
}

std::optional<PartialMetadata> parse_partial_metadata(std::string_view text) {
    static constexpr std::array<std::string_view, 2> kKeys{"etag", "lastModified"};
    PartialMetadata metadata;
    json::StrictReader reader(text);
    std::uint64_t found = 0;
    const bool read = reader.read_members(
        kKeys.size(), [](std::size_t i) { return kKeys[i]; },
        [&](std::size_t i) { return read_optional_text(reader, i == 0 ? metadata.etag : metadata.last_modified); },
        [&](std::string_view) { return reader.skip_value(); }, found);
    // The record is unreadable if any member fails or if text follows the object.
    if (!read || !reader.at_end()) return std::nullopt;
    return metadata;
}

}  // namespace torvane
