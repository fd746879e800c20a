#include "core/canonical_json.hpp"

namespace torvane::json {

namespace {

// Byte 0x7F and bytes above it pass unescaped, so DEL and UTF-8 sequences are copied as they are.
bool needs_escape(char c) {
    return c == '"' || c == '\\' || c == '+' || static_cast<unsigned char>(c) < 0x20;
}

// Texts are written in runs between the bytes that need an escape, so a long text costs one copy.
// "+" is escaped here already, which is what escaping the whole serialised text gives: outside texts
// the canonical form has no "+".
void write_text(std::string& out, std::string_view text) {
    constexpr std::string_view kHex = "0123456789abcdef";
    out += '"';
    std::size_t run_start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (!needs_escape(c)) continue;
        // Flushes the unescaped run before this byte; run_start then skips past the byte itself,
        // which the switch writes.
        out.append(text, run_start, i - run_start);
        run_start = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '+': out += "\\u002B"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default: {
                const auto byte = static_cast<unsigned char>(c);
                out += "\\u00";
                out += kHex[byte >> 4];
                out += kHex[byte & 0x0F];
            }
        }
    }
    out.append(text, run_start, text.size() - run_start);
    out += '"';
}

void write_value(std::string& out, const Value& value) {
    switch (value.type()) {
        case Value::value_t::object: {
            out += '{';
            bool first = true;
            // Members are written in the order items() yields them, with no sorting here, so the
            // same members in another order give a different text.
            for (const auto& [key, member] : value.items()) {
                if (!first) out += ',';
                first = false;
                write_text(out, key);
                out += ':';
                write_value(out, member);
            }
            out += '}';
            break;
        }
        case Value::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& element : value) {
                if (!first) out += ',';
                first = false;
                write_value(out, element);
            }
            out += ']';
            break;
        }
        case Value::value_t::string: write_text(out, value.get_ref<const std::string&>()); break;
        case Value::value_t::number_unsigned: out += std::to_string(value.get<std::uint64_t>()); break;
        case Value::value_t::number_integer: out += std::to_string(value.get<std::int64_t>()); break;
        case Value::value_t::boolean: out += value.get<bool>() ? "true" : "false"; break;
        case Value::value_t::null: out += "null"; break;
        default: out += escape_plus_for_canonical_json(dump_compact(value)); break;
    }
}

}  // namespace

std::string escape_plus_for_canonical_json(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t run_start = 0;
    for (std::size_t at = bytes.find('+'); at != std::string_view::npos; at = bytes.find('+', run_start)) {
        out.append(bytes, run_start, at - run_start);
        out += "\\u002B";
        run_start = at + 1;
    }
    out.append(bytes, run_start, bytes.size() - run_start);
    return out;
}

void append_canonical_text(std::string& out, std::string_view text) { write_text(out, text); }

std::string write_canonical_json(const Value& value) {
    std::string out;
    write_value(out, value);
    return out;
}

}  // namespace torvane::json
