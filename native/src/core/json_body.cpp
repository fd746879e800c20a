/*
 * Builds a compact JSON object of text members inside a SecretString. Each add writes its
 * separator and the quoted key and value in place. Finish closes the object and hands the buffer
 * to the caller.
 */
#include "core/json_body.hpp"

namespace torvane {

namespace {

// Writes `text` as a JSON string the way the compact writer does: quotes, backslashes and control
// characters escaped, everything else as is.
void append_json_string(SecretString& out, std::string_view text) {
    constexpr std::string_view kHex = "0123456789abcdef";
    out.append("\"");
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out.append("\\\""); break;
            case '\\': out.append("\\\\"); break;
            case '\b': out.append("\\b"); break;
            case '\f': out.append("\\f"); break;
            case '\n': out.append("\\n"); break;
            case '\r': out.append("\\r"); break;
            case '\t': out.append("\\t"); break;
            default:
                if (byte < 0x20) {
                    const char escaped[] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0x0F]};
                    out.append(std::string_view(escaped, sizeof escaped));
                } else {
                    out.append(std::string_view(&c, 1));
                }
        }
    }
    out.append("\"");
}

}  // namespace

RequestBody& RequestBody::add(std::string_view key, std::string_view value) {
    // The first member opens the object and later ones add a comma, so
    // add("a","x").add("b","y").finish() gives {"a":"x","b":"y"}.
    text_.append(first_ ? "{" : ",");
    first_ = false;
    append_json_string(text_, key);
    text_.append(":");
    append_json_string(text_, value);
    return *this;
}

SecretString RequestBody::finish() {
    // With no member added, the body is "{}".
    text_.append(first_ ? "{}" : "}");
    return std::move(text_);
}

}  // namespace torvane
