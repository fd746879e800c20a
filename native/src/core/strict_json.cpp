/*
 * Parses JSON text into an ordered nlohmann value through StrictReader, then offers typed reads of
 * single object members that return a JsonFault instead of throwing. parse_strict refuses a
 * leading byte-order mark, then hands the text to TreeBuilder. TreeBuilder looks at one byte to
 * choose object, array, string, literal or number, and recurses through the reader's callbacks,
 * keeping the first refusal text in its fault field. An exception thrown while the tree is built
 * is reported as a fault instead of escaping. The member readers share member(), which checks for
 * an object and a present key before each type check.
 */
#include "core/strict_json.hpp"

#include <charconv>
#include <cmath>
#include <utility>

#include "core/json_reader.hpp"

namespace torvane::json {

namespace {

// Compared against the raw text before any parsing, so the mark is refused even when the rest
// would be valid.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Builds the document by recursive descent over the one-pass reader, which keeps the strict rules.
class TreeBuilder {
public:
    // The depth limit goes only to the reader; value() keeps no count of its own.
    TreeBuilder(std::string_view text, std::size_t max_depth) : reader_(text, max_depth) {}

    // Each false return leaves fault_ non-empty: a reader fault with no text becomes a generic
    // detail, and a valid value followed by more than the reader accepts as the end is refused
    // too.
    bool document(Value& out) {
        if (!value(out)) return refuse(reader_.fault().empty() ? "not valid JSON" : std::string(reader_.fault()));
        if (!reader_.at_end()) return refuse("not valid JSON after the value");
        return true;
    }

    const std::string& fault() const { return fault_; }

private:
    // Always false, so a caller can store the detail and fail in one return statement.
    bool refuse(std::string detail) {
        fault_ = std::move(detail);
        return false;
    }

    // The kind is chosen from the next byte alone; anything that is not a brace, bracket, quote or
    // the first letter of a literal goes to number(), which leaves the reader to refuse it.
    bool value(Value& out) {
        switch (reader_.peek()) {
            case '{': {
                out = Value::object();
                // Members are appended as they are (the reader refuses a key twice): the ordered
                // map's own insert searches every earlier key, which makes a large object quadratic.
                auto& members = out.get_ref<Value::object_t&>();
                // Each key first gets a null member, which the nested value() then fills in place;
                // its result is handed back to the reader.
                return reader_.read_object([&](std::string_view key) {
                    members.emplace_back(std::string(key), Value());
                    return value(members.back().second);
                });
            }
            case '[': {
                out = Value::array();
                auto& elements = out.get_ref<Value::array_t&>();
                // Same pattern as objects: a null element is appended, then filled by recursion
                // through the reference from back().
                return reader_.read_array([&] {
                    elements.emplace_back();
                    return value(elements.back());
                });
            }
            case '"': {
                std::string text;
                // Only a string the reader accepts replaces out.
                if (!reader_.read_value(text)) return false;
                out = std::move(text);
                return true;
            }
            // out is set before the literal is checked; on a mismatch the false return fails the
            // whole document, so the guessed value is never used.
            case 't': out = true; return reader_.consume_literal("true");
            case 'f': out = false; return reader_.consume_literal("false");
            case 'n': out = nullptr; return reader_.consume_literal("null");
            default: return number(out);
        }
    }

    // Integers keep their type while they fit 64 bits; anything else is a floating-point value.
    bool number(Value& out) {
        JsonCursor::Number number;
        if (!reader_.read_number(number)) return false;
        using Kind = JsonCursor::Number::Kind;
        // 2^63 is the magnitude of the smallest int64, so -9223372036854775808 stays a signed
        // integer while -9223372036854775809 becomes floating point.
        constexpr std::uint64_t kLargestNegativeMagnitude = std::uint64_t{1} << 63;
        if (number.kind == Kind::unsigned_integer) {
            out = number.magnitude;
        } else if (number.kind == Kind::negative_integer && number.magnitude <= kLargestNegativeMagnitude) {
            // Unsigned subtraction from zero gives the two's-complement pattern: magnitude 5
            // yields 2^64 - 5, which converts to -5, and 2^63 converts to the int64 minimum with
            // no signed overflow.
            out = static_cast<std::int64_t>(std::uint64_t{0} - number.magnitude);
        } else {
            double floating = 0;
            // from_chars reads the number's own spelling, so a fraction or exponent is converted
            // from the text as written.
            const auto read = std::from_chars(number.text.data(), number.text.data() + number.text.size(), floating);
            if (read.ec == std::errc::result_out_of_range) {
                // A magnitude beyond double's range, such as 1e400, is kept as an infinity with
                // the text's sign instead of being refused.
                floating = number.text.starts_with('-') ? -HUGE_VAL : HUGE_VAL;
            }
            out = floating;
        }
        return true;
    }

    StrictReader reader_;
    std::string fault_;
};

// Puts the quoted key first, so a detail reads like "port" is missing.
JsonFault fault(std::string_view key, std::string_view what) {
    return JsonFault{"\"" + std::string(key) + "\" " + std::string(what)};
}

// First step of every read_*: a non-object fails before any search, and the pointer returned
// points into object, so it is valid only while object lives.
Read<const Value*> member(const Value& object, std::string_view key) {
    if (!object.is_object()) return std::unexpected(JsonFault{"not an object"});
    auto found = object.find(key);
    if (found == object.end()) return std::unexpected(fault(key, "is missing"));
    return &*found;
}

}  // namespace

Read<Value> parse_strict(std::string_view text, std::size_t max_depth) {
    // Checked before the builder exists, so the reader never sees the mark.
    if (text.starts_with(kByteOrderMark)) return std::unexpected(JsonFault{"starts with a byte-order mark"});
    TreeBuilder builder(text, max_depth);
    Value document;
    // Any std::exception thrown while the tree grows ends the parse as a fault, reported as out of
    // memory.
    try {
        if (!builder.document(document)) return std::unexpected(JsonFault{builder.fault()});
    } catch (const std::exception&) {
        return std::unexpected(JsonFault{"not read: out of memory"});
    }
    return document;
}

Read<std::string> read_text(const Value& object, std::string_view key) {
    auto value = member(object, key);
    if (!value) return std::unexpected(value.error());
    if (!(*value)->is_string()) return std::unexpected(fault(key, "is not a string"));
    // get returns a copy, so the text outlives the document.
    return (*value)->get<std::string>();
}

Read<bool> read_bool(const Value& object, std::string_view key) {
    auto value = member(object, key);
    if (!value) return std::unexpected(value.error());
    if (!(*value)->is_boolean()) return std::unexpected(fault(key, "is not a boolean"));
    return (*value)->get<bool>();
}

Read<const Value*> read_object(const Value& object, std::string_view key) {
    auto value = member(object, key);
    if (!value) return std::unexpected(value.error());
    if (!(*value)->is_object()) return std::unexpected(fault(key, "is not an object"));
    // A pointer into object, not a copy; valid only while object is alive and unchanged.
    return *value;
}

Read<const Value*> read_array(const Value& object, std::string_view key) {
    auto value = member(object, key);
    if (!value) return std::unexpected(value.error());
    if (!(*value)->is_array()) return std::unexpected(fault(key, "is not an array"));
    return *value;
}

Read<std::uint64_t> read_unsigned_in(const Value& object, std::string_view key, std::uint64_t max) {
    auto value = member(object, key);
    if (!value) return std::unexpected(value.error());
    const Value& number = **value;
    // The unsigned form is tried first; a floating-point value such as 2.0 or 1e3 fails both
    // checks and ends as not an integer.
    if (number.is_number_unsigned()) {
        const auto n = number.get<std::uint64_t>();
        if (n > max) return std::unexpected(fault(key, "is out of range"));
        return n;
    }
    if (number.is_number_integer()) {
        // Values built in code rather than parsed may hold a non-negative number as signed.
        const auto n = number.get<std::int64_t>();
        if (n < 0) return std::unexpected(fault(key, "is negative"));
        if (static_cast<std::uint64_t>(n) > max) return std::unexpected(fault(key, "is out of range"));
        return static_cast<std::uint64_t>(n);
    }
    return std::unexpected(fault(key, "is not an integer"));
}

Read<std::int64_t> read_signed_in(const Value& object, std::string_view key, std::int64_t min, std::int64_t max) {
    auto value = member(object, key);
    if (!value) return std::unexpected(value.error());
    const Value& number = **value;
    if (number.is_number_unsigned()) {
        const auto n = number.get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(max)) return std::unexpected(fault(key, "is out of range"));
        return static_cast<std::int64_t>(n);
    }
    // Negative integers, and signed values built in code, are checked against both bounds; -1 with
    // min 0 is out of range.
    if (number.is_number_integer()) {
        const auto n = number.get<std::int64_t>();
        if (n < min || n > max) return std::unexpected(fault(key, "is out of range"));
        return n;
    }
    return std::unexpected(fault(key, "is not an integer"));
}

std::string dump_compact(const Value& value) {
    // Indent -1 gives one line with no spaces between tokens; the blank and false arguments are
    // the library's defaults, written out so the error handler can be given.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace torvane::json
