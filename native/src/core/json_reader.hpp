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
// `parse_strict` (which builds its tree with this reader): no byte-order mark, no key twice in one
// object, nesting no deeper than the limit, nothing but white space after the value. A value the
// record does not use is checked and passed over without being kept, so a document costs the
// record it holds and the keys of the objects still open, never a tree of everything it says.
// Like the cursor under it, the reader notes whether every byte it read is spelt and ordered as the
// canonical writer would write it, so a signed document is compared with its canonical text in the
// same pass.
namespace torvane::json {

class StrictReader {
public:
    // How an integer written "-0" is taken: as 0, or refused (the signed documents, whose writer
    // never writes it, refuse it as they refuse any other negative number).
    enum class NegativeZero { zero, refused };

    explicit StrictReader(std::string_view text, std::size_t max_depth = 256,
                          NegativeZero negative_zero = NegativeZero::zero);

    // Reads an object. For each member `on_member(key)` is called with the cursor at its value,
    // which it must read or skip; it answers false to refuse the document.
    template <class OnMember>
    [[nodiscard]] bool read_object(OnMember on_member) {
        std::uint64_t found = 0;
        return read_members(
            0, [](std::size_t) { return std::string_view(); }, [](std::size_t) { return false; }, on_member, found);
    }

    // Reads an object whose members may include the `known_count` keys `key_at(i)` (at most 64):
    // a member of one is handed to `on_known(i)` and sets bit i of `found`, any other member to
    // `on_other(key)`; each is called with the cursor at the value, which it must read or skip, and
    // answers false to refuse the document. This is where the rule "no key twice in one object" is
    // kept, for every object the reader reads. The canonical order is the known keys in their
    // order, then any others; a member out of it clears `canonical()`.
    template <class KeyAt, class OnKnown, class OnOther>
    [[nodiscard]] bool read_members(std::size_t known_count, KeyAt key_at, OnKnown on_known, OnOther on_other,
                                    std::uint64_t& found) {
        found = 0;
        if (!open('{')) return false;
        const std::size_t first_key = key_ends_.size();
        if (!cursor_.consume('}')) {
            std::string key;
            std::size_t ordinal = 0;
            do {
                // The canonical spelling of the expected key first, so that a canonical document
                // costs one comparison a key; the keys of the tables need no escape.
                std::size_t index = known_count;
                if (ordinal < known_count && cursor_.consume_canonical_key(key_at(ordinal))) {
                    index = ordinal;
                } else {
                    if (cursor_.peek() != '"' || !cursor_.read_text(key) || !cursor_.consume(':')) return false;
                    index = 0;
                    while (index < known_count && key_at(index) != key) ++index;
                    if (index < known_count ? index != ordinal : ordinal < known_count) cursor_.mark_not_canonical();
                }
                if (index < known_count) {
                    // A known key is told by its bit; a second one is refused before its value is read.
                    const std::uint64_t bit = std::uint64_t{1} << index;
                    if ((found & bit) != 0) {
                        fault_ = "duplicate key";
                        return false;
                    }
                    found |= bit;
                    if (!on_known(index)) return false;
                } else {
                    remember_key(key);
                    if (!on_other(std::string_view(key))) return false;
                }
                ++ordinal;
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
    // Checks the value at the cursor, passes over it and gives its text as written, for a value
    // that is read later, or only when it turns out to be needed.
    [[nodiscard]] bool read_value_text(std::string_view& out);

    // A value of the type of `out`: a text, a boolean, or an integer that fits, written without
    // fraction or exponent ("-0" is 0 unless the reader refuses it).
    [[nodiscard]] bool read_value(std::string& out) { return cursor_.peek() == '"' && cursor_.read_text(out); }
    [[nodiscard]] bool read_value(bool& out);
    template <std::unsigned_integral T>
    [[nodiscard]] bool read_value(T& out) {
        std::uint64_t value = 0;
        if (!read_unsigned(std::numeric_limits<T>::max(), value)) return false;
        out = static_cast<T>(value);
        return true;
    }
    // The number token at the cursor, as written, for a reader with its own rules for numbers.
    [[nodiscard]] bool read_number(JsonCursor::Number& out) { return cursor_.read_number(out); }
    // Takes "true", "false" or "null" when it is next.
    [[nodiscard]] bool consume_literal(std::string_view word) { return cursor_.consume_literal(word); }
    // Whether `null` is next; it is taken when it is.
    [[nodiscard]] bool consume_null() { return cursor_.peek() == 'n' && cursor_.consume_literal("null"); }
    char peek() { return cursor_.peek(); }

    // Whether the document may end here: it had no byte-order mark and only white space is left.
    [[nodiscard]] bool at_end();
    // How many bytes are left to read.
    std::size_t remaining() const { return cursor_.remaining(); }

    // Whether every byte read so far is spelt and ordered canonically; readers clear it for a shape
    // the canonical writer never writes.
    bool canonical() const { return cursor_.canonical(); }
    void mark_not_canonical() { cursor_.mark_not_canonical(); }

    // Why the reader refused, when it knows more than that the text is not valid JSON: "nesting too
    // deep" or "duplicate key"; empty otherwise. For tests and diagnostics, never for the player.
    std::string_view fault() const { return fault_; }

private:
    bool read_unsigned(std::uint64_t max, std::uint64_t& out);
    bool open(char bracket);
    void remember_key(std::string_view key);
    // Ends the object whose keys start at `first_key`: refused when one of them came twice.
    bool close_object(std::size_t first_key);

    std::string_view text_;
    JsonCursor cursor_;
    std::size_t max_depth_;
    NegativeZero negative_zero_;
    std::size_t depth_ = 0;
    std::string_view fault_;
    // The keys of every object still open that no table knows, one after the other, and where each
    // ends (a text past 4 GiB is refused, so an offset fits 32 bits).
    std::string keys_;
    std::vector<std::uint32_t> key_ends_;
};

// One plain member of a record: its key and the member it fills. A record's table lists them in
// the record's order, which is the order its documents are written in.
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
    return reader.read_members(
        fields.size(), [&](std::size_t i) { return fields[i].key; },
        [&](std::size_t i) {
            return std::visit([&](auto member) { return reader.read_value(record.*member); }, fields[i].member);
        },
        [&](std::string_view key) { return read_other(reader, key); }, found);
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
