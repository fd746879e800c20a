#pragma once

#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/canonical_json.hpp"
#include "core/json_reader.hpp"
#include "core/strict_json.hpp"

// The reading and writing of a signed record's plain fields from one table of keys and members, so
// that the reader and the canonical writer can never disagree on a key, its order or its type.
namespace torvane::release {

// Reads one record straight from the document text: an object of exactly the table's keys and, when
// `last_key` is not empty, that one key after them, whose value `read_last(reader, record)` reads;
// or an array of the values in that order, which the canonical form never is. Keys may come in any
// order but none twice; a key in another place than the table's makes the text not canonical.
template <class Record, class ReadLast>
bool read_record_from(json::StrictReader& reader, std::span<const json::JsonField<Record>> fields,
                      std::string_view last_key, Record& record, ReadLast read_last) {
    const std::size_t count = fields.size() + (last_key.empty() ? 0 : 1);
    const auto read_value_at = [&](std::size_t index) {
        if (index == fields.size()) return read_last(reader, record);
        return std::visit([&](auto member) { return reader.read_value(record.*member); }, fields[index].member);
    };
    if (reader.peek() == '[') {
        reader.mark_not_canonical();
        std::size_t index = 0;
        return reader.read_array([&] { return index < count && read_value_at(index++); }) && index == count;
    }
    bool last_found = false;
    const auto read_other = [&](json::StrictReader&, std::string_view key) {
        if (last_key.empty() || key != last_key) return false;
        last_found = true;
        return read_last(reader, record);
    };
    std::uint64_t found = 0;
    return json::read_fields(reader, record, fields, found, read_other) &&
           found == json::all_fields(fields.size()) && last_found == !last_key.empty();
}

template <class Record>
bool read_record_from(json::StrictReader& reader, std::span<const json::JsonField<Record>> fields, Record& record) {
    return read_record_from(reader, fields, {}, record, [](json::StrictReader&, Record&) { return false; });
}

// Adds the fields of the table to the object, in the table's order.
template <class Record>
void write_record_fields(const Record& record, std::span<const json::JsonField<Record>> fields, json::Value& object) {
    for (const auto& field : fields) {
        std::visit([&](auto member) { object[std::string(field.key)] = record.*member; }, field.member);
    }
}

// Appends the fields of the table as canonical members ("key":value, separated by ","), the text
// `write_record_fields` followed by `write_canonical_json` gives between the braces.
template <class Record>
void append_record_fields(std::string& out, const Record& record, std::span<const json::JsonField<Record>> fields) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) out += ',';
        json::append_canonical_text(out, fields[i].key);
        out += ':';
        std::visit(
            [&](auto member) {
                using Member = std::remove_cvref_t<decltype(record.*member)>;
                if constexpr (std::same_as<Member, std::string>) {
                    json::append_canonical_text(out, record.*member);
                } else if constexpr (std::same_as<Member, bool>) {
                    out += record.*member ? "true" : "false";
                } else {
                    out += std::to_string(record.*member);
                }
            },
            fields[i].member);
    }
}

}  // namespace torvane::release
