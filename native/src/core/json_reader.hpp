#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json_cursor.hpp"

// Reads a document straight into its record, in one pass over the text, with the rules of
// `parse_strict`: no byte-order mark, no key twice in one object, nesting no deeper than the limit,
// nothing but white space after the value. A value the record does not use is checked and passed
// over without being kept, so a document costs the record it holds and the keys of the objects
// still open, never a tree of everything it says.
namespace torvane::json {

class StrictReader {
public:
    explicit StrictReader(std::string_view text, std::size_t max_depth = 256);

    // Reads an object. For each member `on_member(key)` is called with the cursor at its value,
    // which it must read or skip; it answers false to refuse the document.
    template <class OnMember>
    [[nodiscard]] bool read_object(OnMember on_member) {
        if (!open('{')) return false;
        const std::size_t first_key = key_ends_.size();
        if (!cursor_.consume('}')) {
            std::string key;
            do {
                if (cursor_.peek() != '"' || !cursor_.read_text(key) || !cursor_.consume(':')) return false;
                remember_key(key);
                if (!on_member(std::string_view(key))) return false;
            } while (cursor_.consume(','));
            if (!cursor_.consume('}')) return false;
        }
        return close_object(first_key);
    }

    // Reads an array, calling `on_item()` with the cursor at each element, which it must read or
    // skip; it answers false to refuse the document.
    template <class OnItem>
    [[nodiscard]] bool read_array(OnItem on_item) {
        if (!open('[')) return false;
        if (!cursor_.consume(']')) {
            do {
                if (!on_item()) return false;
            } while (cursor_.consume(','));
            if (!cursor_.consume(']')) return false;
        }
        --depth_;
        return true;
    }

    // Checks the value at the cursor and passes over it.
    [[nodiscard]] bool skip_value();

    // A value of the type of `out`: a text, a boolean, or an integer that fits, written without
    // fraction or exponent ("-0" is 0).
    [[nodiscard]] bool read_value(std::string& out) { return cursor_.peek() == '"' && cursor_.read_text(out); }
    [[nodiscard]] bool read_value(bool& out);
    template <std::unsigned_integral T>
    [[nodiscard]] bool read_value(T& out) {
        std::uint64_t value = 0;
        if (!read_unsigned(std::numeric_limits<T>::max(), value)) return false;
        out = static_cast<T>(value);
        return true;
    }
    // Whether `null` is next; it is taken when it is.
    [[nodiscard]] bool consume_null() { return cursor_.peek() == 'n' && cursor_.consume_literal("null"); }
    char peek() { return cursor_.peek(); }

    // Whether the document may end here: it had no byte-order mark and only white space is left.
    [[nodiscard]] bool at_end();

private:
    bool read_unsigned(std::uint64_t max, std::uint64_t& out);
    bool open(char bracket);
    void remember_key(std::string_view key);
    // Ends the object whose keys start at `first_key`: refused when one of them came twice.
    bool close_object(std::size_t first_key);

    std::string_view text_;
    JsonCursor cursor_;
    std::size_t max_depth_;
    std::size_t depth_ = 0;
    // The keys of every object still open, one after the other, and where each ends (a text past
    // 4 GiB is refused, so an offset fits 32 bits).
    std::string keys_;
    std::vector<std::uint32_t> key_ends_;
};

// One plain member of a record read by `read_fields`: its key and the member it fills.
template <class Record>
struct JsonField {
    std::string_view key;
    std::variant<std::string Record::*, bool Record::*, std::uint16_t Record::*, std::uint32_t Record::*,
                 std::uint64_t Record::*>
        member;
};

// Reads an object into `record`: a member named in `fields` (at most 64) fills its member, and bit
// i of `found` is set for `fields[i]`; any other member is handed to `read_other(reader, key)`,
// which must read or skip its value, and answers false to refuse the document.
template <class Record, class ReadOther>
[[nodiscard]] bool read_fields(StrictReader& reader, Record& record, std::span<const JsonField<Record>> fields,
                               std::uint64_t& found, ReadOther read_other) {
    found = 0;
    return reader.read_object([&](std::string_view key) {
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (fields[i].key != key) continue;
            found |= std::uint64_t{1} << i;
            return std::visit([&](auto member) { return reader.read_value(record.*member); }, fields[i].member);
        }
        return read_other(reader, key);
    });
}

// The `read_other` of a record that ignores the members it does not name.
inline bool skip_member(StrictReader& reader, std::string_view) { return reader.skip_value(); }

// Reads a whole document that is one such object, with nothing but white space after it.
template <class Record, class ReadOther>
[[nodiscard]] bool read_document_fields(std::string_view text, Record& record,
                                        std::span<const JsonField<Record>> fields, std::uint64_t& found,
                                        ReadOther read_other) {
    StrictReader reader(text);
    return read_fields(reader, record, fields, found, read_other) && reader.at_end();
}

// The `found` of `read_fields` when every one of `count` fields was there.
constexpr std::uint64_t all_fields(std::size_t count) {
    return count >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1;
}

}  // namespace torvane::json
