#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// One pass over JSON text, a token at a time, under the strict rules: RFC 8259 grammar, texts of
// valid UTF-8 with surrogate escapes in pairs, and nothing but space, tab, line feed and carriage
// return between tokens (a NUL byte is no white space). The cursor also notes whether every byte
// it has read is spelt as the canonical writer spells it, so a signed document can be read and
// compared with its canonical text in the same pass.
namespace torvane::json {

class JsonCursor {
public:
    explicit JsonCursor(std::string_view text) : text_(text) {}

    // The next byte after white space, or '\0' at the end of the text.
    char peek() {
        skip_space();
        return at_ < text_.size() ? text_[at_] : '\0';
    }
    // Takes `c` when it is the next byte after white space.
    bool consume(char c) {
        skip_space();
        if (at_ >= text_.size() || text_[at_] != c) return false;
        ++at_;
        return true;
    }
    // Takes "true", "false" or "null" when it is next.
    bool consume_literal(std::string_view word);
    // Takes `"key":` when it stands at the cursor exactly so, with no white space; for a key of
    // printable ASCII without "\"", "\\" or "+", that is its canonical spelling.
    bool consume_canonical_key(std::string_view key) {
        const std::size_t length = key.size() + 3;
        if (text_.size() - at_ < length || text_[at_] != '"' || text_[at_ + key.size() + 1] != '"' ||
            text_[at_ + key.size() + 2] != ':') {
            return false;
        }
        for (std::size_t i = 0; i < key.size(); ++i) {
            if (text_[at_ + 1 + i] != key[i]) return false;
        }
        at_ += length;
        return true;
    }
    // Reads the text token at the cursor, decoded, into `out` (replacing what it held).
    bool read_text(std::string& out);

    struct Number {
        enum class Kind { unsigned_integer, negative_integer, other } kind = Kind::other;
        // The value of an integer without fraction or exponent: the magnitude of a negative one.
        // An integer past 64 bits is of kind `other`.
        std::uint64_t magnitude = 0;
        std::string_view text;  // as written
    };
    // Reads the number token at the cursor.
    bool read_number(Number& out);

    // Whether nothing but white space is left.
    bool at_end();
    // How many bytes are left to read.
    std::size_t remaining() const { return text_.size() - at_; }

    // Whether every byte read so far is in canonical spelling: no white space, and within texts
    // only the escapes the canonical writer makes. Readers clear it for what they find out of
    // canonical order or shape.
    bool canonical() const { return canonical_; }
    void mark_not_canonical() { canonical_ = false; }

private:
    // Canonical text has no white space, so the common case is one comparison.
    void skip_space() {
        while (at_ < text_.size() && is_space(text_[at_])) {
            canonical_ = false;
            ++at_;
        }
    }
    static bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
    bool read_escape(std::string& out);
    bool read_multibyte(std::string& out);

    std::string_view text_;
    std::size_t at_ = 0;
    bool canonical_ = true;
};

}  // namespace torvane::json
