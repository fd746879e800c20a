#pragma once

#include <concepts>
#include <cstdint>
#include <expected>
#include <limits>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace torvane::json {

// Documents keep their keys in the order they were read or written.
using Value = nlohmann::ordered_json;

// Why a document or a field was refused. Callers turn it into their own fixed sentence; the
// detail is for tests and is never shown to the player.
struct JsonFault {
    std::string detail;
};

template <class T>
using Read = std::expected<T, JsonFault>;

// Reads one JSON document and refuses what a lenient reader would accept: a byte-order mark, a key
// twice in one object, nesting deeper than `max_depth`, or anything but space, tab, line feed and
// carriage return after the value (a NUL byte included: it does not end the text).
// Numbers keep the form they were written in: a fraction, an exponent or an integer too large for
// 64 bits stays a floating-point value, so the integer readers below refuse it.
Read<Value> parse_strict(std::string_view text, std::size_t max_depth = 256);

// Typed reads of one member of an object. Each refuses a missing key or a value of another type.
Read<std::string> read_text(const Value& object, std::string_view key);
Read<bool> read_bool(const Value& object, std::string_view key);
Read<const Value*> read_object(const Value& object, std::string_view key);
Read<const Value*> read_array(const Value& object, std::string_view key);

// An integer that must fit T: a fraction, an exponent, a string or a value outside T's range is refused.
Read<std::uint64_t> read_unsigned_in(const Value& object, std::string_view key, std::uint64_t max);
Read<std::int64_t> read_signed_in(const Value& object, std::string_view key, std::int64_t min, std::int64_t max);

template <std::unsigned_integral T>
Read<T> read_unsigned(const Value& object, std::string_view key) {
    auto value = read_unsigned_in(object, key, std::numeric_limits<T>::max());
    if (!value) return std::unexpected(value.error());
    return static_cast<T>(*value);
}

template <std::signed_integral T>
Read<T> read_signed(const Value& object, std::string_view key) {
    auto value = read_signed_in(object, key, std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
    if (!value) return std::unexpected(value.error());
    return static_cast<T>(*value);
}

// Compact text of a value for the wire. Never throws: text that is not valid UTF-8 (which the strict
// reader never produces) is written with replacement characters.
std::string dump_compact(const Value& value);

}  // namespace torvane::json
