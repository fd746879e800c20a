#pragma once

#include <concepts>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/canonical_json.hpp"
#include "core/json_cursor.hpp"
#include "core/strict_json.hpp"

// The reading and writing of a signed record's plain fields from one table of keys and members, so
// that the reader and the canonical writer can never disagree on a key, its order or its type.
namespace torvane::release {

template <class Record>
struct RecordField {
    std::string_view key;
    std::variant<std::string Record::*, std::uint16_t Record::*, std::uint32_t Record::*, std::uint64_t Record::*>
        member;
};

namespace detail {

inline bool read_value(json::JsonCursor& cursor, std::string& out) {
    return cursor.peek() == '"' && cursor.read_text(out);
}

template <std::unsigned_integral T>
bool read_value(json::JsonCursor& cursor, T& out) {
    json::JsonCursor::Number number;
    if (!cursor.read_number(number) || number.kind != json::JsonCursor::Number::Kind::unsigned_integer ||
        number.magnitude > std::numeric_limits<T>::max()) {
        return false;
    }
    out = static_cast<T>(number.magnitude);
    return true;
}

}  // namespace detail

// Reads one record straight from the document text: an object of exactly the table's keys and, when
// `last_key` is not empty, that one key after them, whose value `read_last(cursor, record)` reads;
// or an array of the values in that order, which the canonical form never is. Keys may come in any
// order but none twice; a key in another place than the table's makes the text not canonical.
template <class Record, class ReadLast>
bool read_record_from(json::JsonCursor& cursor, std::span<const RecordField<Record>> fields,
                      std::string_view last_key, Record& record, ReadLast read_last) {
    const std::size_t count = fields.size() + (last_key.empty() ? 0 : 1);
    const auto read_value_at = [&](std::size_t index) {
        if (index == fields.size()) return read_last(cursor, record);
        return std::visit([&](auto member) { return detail::read_value(cursor, record.*member); },
                          fields[index].member);
    };
    if (cursor.consume('[')) {
        cursor.mark_not_canonical();
        for (std::size_t i = 0; i < count; ++i) {
            if ((i > 0 && !cursor.consume(',')) || !read_value_at(i)) return false;
        }
        return cursor.consume(']');
    }
    if (!cursor.consume('{')) return false;
    std::uint64_t seen = 0;
    std::string key;
    const auto key_at = [&](std::size_t i) { return i == fields.size() ? last_key : fields[i].key; };
    for (std::size_t n = 0; n < count; ++n) {
        if (n > 0 && !cursor.consume(',')) return false;
        // The canonical order and spelling first, so that a canonical document costs one comparison
        // a key; the keys of the tables need no escape.
        std::size_t index = n;
        if (!cursor.consume_canonical_key(key_at(n))) {
            if (cursor.peek() != '"' || !cursor.read_text(key) || !cursor.consume(':')) return false;
            if (key_at(n) != key) {
                cursor.mark_not_canonical();
                index = 0;
                while (index < count && key_at(index) != key) ++index;
                if (index == count) return false;
            }
        }
        const std::uint64_t bit = std::uint64_t{1} << index;
        if ((seen & bit) != 0) return false;
        seen |= bit;
        if (!read_value_at(index)) return false;
    }
    return cursor.consume('}');
}

template <class Record>
bool read_record_from(json::JsonCursor& cursor, std::span<const RecordField<Record>> fields, Record& record) {
    return read_record_from(cursor, fields, {}, record, [](json::JsonCursor&, Record&) { return false; });
}

// Adds the fields of the table to the object, in the table's order.
template <class Record>
void write_record_fields(const Record& record, std::span<const RecordField<Record>> fields, json::Value& object) {
    for (const auto& field : fields) {
        std::visit([&](auto member) { object[std::string(field.key)] = record.*member; }, field.member);
    }
}

// Appends the fields of the table as canonical members ("key":value, separated by ","), the text
// `write_record_fields` followed by `write_canonical_json` gives between the braces.
template <class Record>
void append_record_fields(std::string& out, const Record& record, std::span<const RecordField<Record>> fields) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) out += ',';
        json::append_canonical_text(out, fields[i].key);
        out += ':';
        std::visit(
            [&](auto member) {
                if constexpr (std::same_as<std::remove_cvref_t<decltype(record.*member)>, std::string>) {
                    json::append_canonical_text(out, record.*member);
                } else {
                    out += std::to_string(record.*member);
                }
            },
            fields[i].member);
    }
}

}  // namespace torvane::release
