#include "core/json_cursor.hpp"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace torvane::json {

namespace {

constexpr std::size_t kLongText = 4096;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A byte the canonical writer writes as itself inside a text and that needs no further check:
// printable ASCII but for the quotation mark, the backslash and "+".
bool is_plain(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x20 && byte < 0x80 && c != '"' && c != '\\' && c != '+';
}

// The first byte at or after `from` that is not plain. Sixteen bytes are tested at a time where the
// processor has SSE2: a signed comparison below 0x20 also catches every byte from 0x80.
const char* skip_plain(const char* from, const char* end) {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i plus = _mm_set1_epi8('+');
    const __m128i space = _mm_set1_epi8(0x20);
    while (end - from >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
        const __m128i special = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)),
                                             _mm_or_si128(_mm_cmpeq_epi8(bytes, plus), _mm_cmplt_epi8(bytes, space)));
        const int mask = _mm_movemask_epi8(special);
        if (mask != 0) return from + __builtin_ctz(static_cast<unsigned>(mask));
        from += 16;
    }
#endif
    while (from != end && is_plain(*from)) ++from;
    return from;
}

// What the escape "\" + `kind` stands for, for the escapes of one letter that the canonical writer
// makes; '\0' for the others.
char short_escape(char kind) {
    switch (kind) {
        case '"': return '"';
        case '\\': return '\\';
        case 'b': return '\b';
        case 'f': return '\f';
        case 'n': return '\n';
        case 'r': return '\r';
        case 't': return '\t';
        default: return '\0';
    }
}

// The first quotation mark or backslash at or after `from`, or `end`.
const char* find_quote_or_backslash(const char* from, const char* end) {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    while (end - from >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
        const int mask = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)));
        if (mask != 0) return from + __builtin_ctz(static_cast<unsigned>(mask));
        from += 16;
    }
#endif
    while (from != end && *from != '"' && *from != '\\') ++from;
    return from;
}

// Where the text whose bytes continue at `from` ends at the latest: its closing quotation mark, the
// first one no backslash escapes. Decoding gives at most as many bytes as the text has.
std::size_t encoded_length(const char* from, const char* end) {
    const char* at = from;
    for (;;) {
        at = find_quote_or_backslash(at, end);
        if (at == end || *at == '"') return static_cast<std::size_t>(at - from);
        at = std::min(at + 2, end);
    }
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The four hexadecimal digits at the start of `text` as a number, or -1.
long read_hex4(std::string_view text) {
    if (text.size() < 4) return -1;
    long value = 0;
    for (int i = 0; i < 4; ++i) {
        const int digit = hex_digit(text[i]);
        if (digit < 0) return -1;
        value = value * 16 + digit;
    }
    return value;
}

void append_utf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// The one "\u" spelling the canonical writer gives a code point: "\u00" and lowercase hex for the
// control characters without a short escape, "\u002B" for "+"; everything else is written otherwise.
bool is_canonical_u_escape(std::uint32_t code, std::string_view digits) {
    constexpr std::string_view kHex = "0123456789abcdef";
    if (code == '+') return digits == "002B";
    if (code >= 0x20 || code == '\b' || code == '\t' || code == '\n' || code == '\f' || code == '\r') return false;
    return digits[0] == '0' && digits[1] == '0' && digits[2] == kHex[code >> 4] && digits[3] == kHex[code & 0x0F];
}

}  // namespace

bool JsonCursor::consume_literal(std::string_view word) {
    skip_space();
    if (!text_.substr(at_).starts_with(word)) return false;
    at_ += word.size();
    return true;
}

bool JsonCursor::at_end() {
    skip_space();
    return at_ == text_.size();
}

bool JsonCursor::read_text(std::string& out) {
    out.clear();
    if (!consume('"')) return false;
    const char* const begin = text_.data();
    const char* const end = begin + text_.size();
    bool sized = false;
    for (;;) {
        const char* run = begin + at_;
        const char* stop = skip_plain(run, end);
        out.append(run, static_cast<std::size_t>(stop - run));
        // A long text is given all its room at once rather than by doubling, which would copy it
        // again and again into fresh memory.
        if (out.size() >= kLongText && !sized) {
            out.reserve(out.size() + encoded_length(stop, end));
            sized = true;
        }
        at_ = static_cast<std::size_t>(stop - begin);
        if (stop == end) return false;
        const char c = *stop;
        if (c == '"') {
            ++at_;
            return true;
        }
        if (c == '\\') {
            // The short escapes inline: they are most of the escapes a text holds.
            const char decoded = at_ + 1 < text_.size() ? short_escape(text_[at_ + 1]) : '\0';
            if (decoded != '\0') {
                out += decoded;
                at_ += 2;
            } else if (!read_escape(out)) {
                return false;
            }
        } else if (c == '+') {
            canonical_ = false;  // the canonical form writes it as "\u002B"
            out += '+';
            ++at_;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            return false;
        } else if (!read_multibyte(out)) {
            return false;
        }
    }
}

bool JsonCursor::read_escape(std::string& out) {
    if (at_ + 1 >= text_.size()) return false;
    const char kind = text_[at_ + 1];
    at_ += 2;
    switch (kind) {
        case '"': out += '"'; return true;
        case '\\': out += '\\'; return true;
        case '/': canonical_ = false; out += '/'; return true;
        case 'b': out += '\b'; return true;
        case 'f': out += '\f'; return true;
        case 'n': out += '\n'; return true;
        case 'r': out += '\r'; return true;
        case 't': out += '\t'; return true;
        case 'u': break;
        default: return false;
    }
    const std::string_view digits = text_.substr(at_, 4);
    const long first = read_hex4(digits);
    if (first < 0) return false;
    at_ += 4;
    if (first >= 0xDC00 && first <= 0xDFFF) return false;
    if (first >= 0xD800 && first <= 0xDBFF) {
        // A high surrogate stands only before a low one.
        if (!text_.substr(at_).starts_with("\\u")) return false;
        const long second = read_hex4(text_.substr(at_ + 2, 4));
        if (second < 0xDC00 || second > 0xDFFF) return false;
        at_ += 6;
        canonical_ = false;
        append_utf8(out, 0x10000 + ((static_cast<std::uint32_t>(first) - 0xD800) << 10) +
                             (static_cast<std::uint32_t>(second) - 0xDC00));
        return true;
    }
    const auto code = static_cast<std::uint32_t>(first);
    if (!is_canonical_u_escape(code, digits)) canonical_ = false;
    append_utf8(out, code);
    return true;
}

// One UTF-8 sequence of two to four bytes at the cursor, as RFC 3629 allows it: no overlong form,
// no surrogate, nothing past U+10FFFF.
bool JsonCursor::read_multibyte(std::string& out) {
    const std::string_view rest = text_.substr(at_);
    const auto lead = static_cast<unsigned char>(rest[0]);
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return false;
    }
    if (rest.size() < length) return false;
    const auto second = static_cast<unsigned char>(rest[1]);
    if (second < low || second > high) return false;
    for (std::size_t i = 2; i < length; ++i) {
        if ((static_cast<unsigned char>(rest[i]) & 0xC0) != 0x80) return false;
    }
    out.append(rest.data(), length);
    at_ += length;
    return true;
}

bool JsonCursor::read_number(Number& out) {
    skip_space();
    const std::size_t start = at_;
    const auto next = [&] { return at_ < text_.size() ? text_[at_] : '\0'; };
    const bool negative = next() == '-';
    if (negative) ++at_;
    if (!is_digit(next())) return false;
    bool fits = true;
    std::uint64_t magnitude = 0;
    if (next() == '0') {
        ++at_;
    } else {
        while (is_digit(next())) {
            const auto digit = static_cast<std::uint64_t>(next() - '0');
            fits = fits && !__builtin_mul_overflow(magnitude, 10u, &magnitude) &&
                   !__builtin_add_overflow(magnitude, digit, &magnitude);
            ++at_;
        }
    }
    bool integer = true;
    if (next() == '.') {
        ++at_;
        if (!is_digit(next())) return false;
        while (is_digit(next())) ++at_;
        integer = false;
    }
    if (next() == 'e' || next() == 'E') {
        ++at_;
        if (next() == '+' || next() == '-') ++at_;
        if (!is_digit(next())) return false;
        while (is_digit(next())) ++at_;
        integer = false;
    }
    out.text = text_.substr(start, at_ - start);
    out.magnitude = magnitude;
    using Kind = Number::Kind;
    out.kind = !integer || !fits ? Kind::other : negative ? Kind::negative_integer : Kind::unsigned_integer;
    return true;
}

}  // namespace torvane::json
