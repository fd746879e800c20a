#pragma once

#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/canonical_json.hpp"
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

// The values of a record given as an object of exactly its keys, or as an array of its values in
// key order (which the canonical comparison then refuses). Nothing when a key is missing or added.
inline json::Read<std::vector<const json::Value*>> record_values(const json::Value& value,
                                                                std::span<const std::string_view> keys) {
    std::vector<const json::Value*> values;
    values.reserve(keys.size());
    if (value.is_array()) {
        if (value.size() != keys.size()) return std::unexpected(json::JsonFault{"wrong number of values"});
        for (const auto& element : value) values.push_back(&element);
        return values;
    }
    if (!value.is_object() || value.size() != keys.size()) {
        return std::unexpected(json::JsonFault{"not an object of the record's keys"});
    }
    for (auto key : keys) {
        auto found = value.find(key);
        if (found == value.end()) return std::unexpected(json::JsonFault{"\"" + std::string(key) + "\" is missing"});
        values.push_back(&*found);
    }
    return values;
}

namespace detail {

inline bool read_into(const json::Value& value, std::string& out) {
    if (!value.is_string()) return false;
    out = value.get_ref<const std::string&>();
    return true;
}

template <std::unsigned_integral T>
bool read_into(const json::Value& value, T& out) {
    if (!value.is_number_unsigned()) return false;
    const auto number = value.get<std::uint64_t>();
    if (number > std::numeric_limits<T>::max()) return false;
    out = static_cast<T>(number);
    return true;
}

}  // namespace detail

// Reads the fields of the table from `values` (as `record_values` gave them, in the same order).
template <class Record>
bool read_record_fields(std::span<const json::Value* const> values, std::span<const RecordField<Record>> fields,
                        Record& record) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const bool read =
            std::visit([&](auto member) { return detail::read_into(*values[i], record.*member); }, fields[i].member);
        if (!read) return false;
    }
    return true;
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
