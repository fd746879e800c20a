#include "download/partial_metadata.hpp"

#include <algorithm>

namespace torvane {

namespace {

// A missing key or null is no value; any other type makes the whole record unreadable.
bool read_optional_text(const json::Value& object, const char* key, std::optional<std::string>& out) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return true;
    if (!found->is_string()) return false;
    out = found->get<std::string>();
    return true;
}

}  // namespace

bool is_visible_header_value(std::string_view value) noexcept {
    return std::ranges::all_of(value, [](char c) { return (c >= 32 && c <= 126) || c == '\t'; });
}

std::string serialize_partial_metadata(const PartialMetadata& metadata) {
    json::Value value;
    value["etag"] = metadata.etag ? json::Value(*metadata.etag) : json::Value(nullptr);
    value["lastModified"] = metadata.last_modified ? json::Value(*metadata.last_modified) : json::Value(nullptr);
    return json::dump_compact(value);
}

std::optional<PartialMetadata> parse_partial_metadata(std::string_view text) {
    auto parsed = json::parse_strict(text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    PartialMetadata metadata;
    if (!read_optional_text(*parsed, "etag", metadata.etag) ||
        !read_optional_text(*parsed, "lastModified", metadata.last_modified))
        return std::nullopt;
    return metadata;
}

}  // namespace torvane
