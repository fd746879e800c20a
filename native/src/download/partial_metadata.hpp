#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/strict_json.hpp"

namespace torvane {

// The resume record of a partial download (digest + ".json"): the validators of the answer that
// started writing the ".part", which a resumed request sends back in If-Range.
struct PartialMetadata {
    std::optional<std::string> etag;
    std::optional<std::string> last_modified;

    friend bool operator==(const PartialMetadata&, const PartialMetadata&) = default;
};

// A header value worth keeping: every byte visible ASCII (32 to 126) or a tab.
bool is_visible_header_value(std::string_view value) noexcept;

// The compact JSON form: "etag" then "lastModified", each a text or null.
std::string serialize_partial_metadata(const PartialMetadata& metadata);

// Reads the record's text. Anything but such an object (not JSON, a key given twice, a value of
// another type) is no metadata; unknown keys are ignored and a missing key is null.
std::optional<PartialMetadata> parse_partial_metadata(std::string_view text);

}  // namespace torvane
