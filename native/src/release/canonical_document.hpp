#pragma once

#include <concepts>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/canonical_json.hpp"
#include "core/error.hpp"
#include "core/strict_json.hpp"
#include "release/document_limits.hpp"

// The canonical form every signed release document and every signature document must have byte for
// byte. A document type supplies two functions: one that reads its record from a strictly parsed
// value (its own rules for keys, types and ranges) and one that gives the record back as a value
// whose objects list their keys in the record's declared order, or as that value's canonical text.
namespace torvane::release {

inline constexpr std::string_view kInvalidEncodingOrSize = " has an invalid encoding or size.";
inline constexpr std::string_view kInvalidJson = " is invalid JSON.";
inline constexpr std::string_view kNotCanonicalJson = " is not canonical JSON.";

// Whether the object holds no key outside the list. Record readers use it so that an added key
// makes the document invalid JSON rather than merely non-canonical.
inline bool has_only_keys(const json::Value& object, std::initializer_list<std::string_view> keys) {
    if (!object.is_object()) return false;
    for (const auto& [key, value] : object.items()) {
        bool known = false;
        for (auto allowed : keys) known = known || key == allowed;
        if (!known) return false;
    }
    return true;
}

// Reads a document named `name` in the messages ("latest manifest", "signature envelope", ...):
// size and byte-order mark, then the strict JSON reading and the record's own reader, then the
// comparison of the canonical text of the record with the bytes as given. Fails with kind
// "releaseTrust" and the name followed by the step's tail.
template <class Reader, class Writer>
auto read_canonical_document(std::string_view bytes, std::string_view name, Reader read_record, Writer write_record)
    -> Result<typename std::invoke_result_t<Reader, const json::Value&>::value_type> {
    const auto refuse = [&](std::string_view tail) {
        return fail(ErrorKind::releaseTrust, std::string(name) + std::string(tail));
    };
    if (bytes.empty() || bytes.size() > kMaxSignedDocumentBytes || bytes.starts_with("\xEF\xBB\xBF")) {
        return refuse(kInvalidEncodingOrSize);
    }
    auto value = json::parse_strict(bytes);
    if (!value) return refuse(kInvalidJson);
    auto record = read_record(*value);
    if (!record) return refuse(kInvalidJson);
    // A writer gives the record as a value in key order, or, for large records, its canonical text.
    using Written = std::invoke_result_t<Writer, const typename decltype(record)::value_type&>;
    if constexpr (std::same_as<std::remove_cvref_t<Written>, std::string>) {
        if (write_record(*record) != bytes) return refuse(kNotCanonicalJson);
    } else {
        if (json::write_canonical_json(write_record(*record)) != bytes) return refuse(kNotCanonicalJson);
    }
    return std::move(*record);
}

}  // namespace torvane::release
