#pragma once

#include <concepts>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/canonical_json.hpp"
#include "core/error.hpp"
#include "core/json_reader.hpp"
#include "core/strict_json.hpp"
#include "release/document_limits.hpp"

// The canonical form every signed release document and every signature document must have byte for
// byte. A document type supplies two functions: one that reads its record from the text (its own
// rules for keys, types and ranges) and one that gives the record back as a value whose objects
// list their keys in the record's declared order, or as that value's canonical text.
namespace torvane::release {

inline constexpr std::string_view kInvalidEncodingOrSize = " has an invalid encoding or size.";
inline constexpr std::string_view kInvalidJson = " is invalid JSON.";
inline constexpr std::string_view kNotCanonicalJson = " is not canonical JSON.";

// Reads a document named `name` in the messages ("latest manifest", "signature envelope", ...):
// size and byte-order mark, then the record read straight from the text by `read_record(reader)`
// (strict JSON and the record's own rules for keys, types and ranges) with nothing but white space
// after it, then the comparison with the record's canonical text. The reading notes whether every
// byte was in canonical spelling and order, so a canonical document is checked in that one pass;
// only a document that was not is written out again by `write_record` and compared. Fails with
// kind "releaseTrust" and the name followed by the step's tail.
template <class Reader, class Writer>
auto read_canonical_document(std::string_view bytes, std::string_view name, Reader read_record, Writer write_record)
    -> Result<typename std::invoke_result_t<Reader, json::StrictReader&>::value_type> {
    const auto refuse = [&](std::string_view tail) {
        return fail(ErrorKind::releaseTrust, std::string(name) + std::string(tail));
    };
    if (bytes.empty() || bytes.size() > kMaxSignedDocumentBytes || bytes.starts_with("\xEF\xBB\xBF")) {
        return refuse(kInvalidEncodingOrSize);
    }
    // The records hold unsigned integers only, and the writer never writes "-0".
    json::StrictReader reader(bytes, 256, json::StrictReader::NegativeZero::refused);
    std::invoke_result_t<Reader, json::StrictReader&> record = std::unexpected(json::JsonFault{"not read"});
    try {
        record = read_record(reader);
    } catch (const std::exception&) {
        return refuse(kInvalidJson);  // out of memory for the record
    }
    if (!record || !reader.at_end()) return refuse(kInvalidJson);
    if (reader.canonical()) return std::move(*record);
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
