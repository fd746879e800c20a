#include "core/canonical_json.hpp"

namespace torvane::json {

namespace {

void write_text(std::string& out, std::string_view text) {
    constexpr std::string_view kHex = "0123456789abcdef";
    out += '"';
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (byte < 0x20) {
                    out += "\\u00";
                    out += kHex[byte >> 4];
                    out += kHex[byte & 0x0F];
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

void write_value(std::string& out, const Value& value) {
    switch (value.type()) {
        case Value::value_t::object: {
            out += '{';
            bool first = true;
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
        default: out += dump_compact(value); break;
    }
}

}  // namespace

std::string escape_plus_for_canonical_json(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (char c : bytes) {
        if (c == '+') {
            out += "\\u002B";
        } else {
            out += c;
        }
    }
    return out;
}

std::string write_canonical_json(const Value& value) {
    std::string out;
    write_value(out, value);
    return escape_plus_for_canonical_json(out);
}

}  // namespace torvane::json
