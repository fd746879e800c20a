/*
 * Carries out the strict reader's checks that are not templates: opening brackets under the depth
 * limit, spotting repeated keys when an object closes, passing over values, and reading booleans
 * and bounded unsigned integers. The header's member templates call `open`, `remember_key` and
 * `close_object` for every object and array, so the key list grows while objects are open and
 * shrinks back as each one closes.
 */
#include "core/json_reader.hpp"

#include <algorithm>
#include <limits>
#include <numeric>

namespace torvane::json {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

// The cursor reads the same text, so an offset into `text_` can be worked out from
// `cursor_.remaining()`.
StrictReader::StrictReader(std::string_view text, std::size_t max_depth, NegativeZero negative_zero)
    : text_(text), cursor_(text), max_depth_(max_depth), negative_zero_(negative_zero) {}

bool StrictReader::open(char bracket) {
    // The text never changes, so a byte-order mark or an oversized text makes every open fail; the
    // size limit keeps the offsets in `key_ends_` within 32 bits.
    if (text_.starts_with(kByteOrderMark) || text_.size() > std::numeric_limits<std::uint32_t>::max()) return false;
    if (depth_ >= max_depth_) {
        // The fault is named only when a bracket really comes next, so another token at the limit
        // is not reported as nesting.
        if (cursor_.peek() == bracket) fault_ = "nesting too deep";
        return false;
    }
    if (!cursor_.consume(bracket)) return false;
    ++depth_;
    return true;
}

void StrictReader::remember_key(std::string_view key) {
    keys_ += key;
    key_ends_.push_back(static_cast<std::uint32_t>(keys_.size()));
}

bool StrictReader::close_object(std::size_t first_key) {
    --depth_;
    // This object's keys are entries `first_key` onward; the keys of enclosing objects sit before
    // them.
    const std::size_t count = key_ends_.size() - first_key;
    const std::size_t keys_begin = first_key == 0 ? 0 : key_ends_[first_key - 1];
    const auto key = [&](std::size_t index) {
        const std::size_t begin = index == 0 ? 0 : key_ends_[index - 1];
        return std::string_view(keys_).substr(begin, key_ends_[index] - begin);
    };
    bool unique = true;
    if (count > 1) {
        // Sorted, a repeated key stands beside its twin; a wide object stays n log n to check.
        std::vector<std::uint32_t> order(count);
        // Sorting indices, not strings, leaves `keys_` untouched; for keys "b", "a", "b" the order
        // becomes a, b, b, and the neighbouring twins fail `unique`.
        std::iota(order.begin(), order.end(), static_cast<std::uint32_t>(first_key));
        std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return key(a) < key(b); });
        unique = std::adjacent_find(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
                     return key(a) == key(b);
                 }) == order.end();
    }
    // Dropping this object's keys leaves the enclosing object's list as it was when this object
    // opened.
    keys_.resize(keys_begin);
    key_ends_.resize(first_key);
    if (!unique) fault_ = "duplicate key";
    return unique;
}

bool StrictReader::skip_value() {
    switch (cursor_.peek()) {
        case '{': return read_object([this](std::string_view) { return skip_value(); });
        case '[': return read_array([this] { return skip_value(); });
        case '"': {
            std::string text;
            return cursor_.read_text(text);
        }
        case 't': return cursor_.consume_literal("true");
        case 'f': return cursor_.consume_literal("false");
        case 'n': return cursor_.consume_literal("null");
        default: {
            JsonCursor::Number number;
            return cursor_.read_number(number);
        }
    }
}

bool StrictReader::read_value_text(std::string_view& out) {
    static_cast<void>(cursor_.peek());  // the value starts after any white space
    // The offset is taken after `peek` has skipped white space, so `out` starts at the value's
    // first byte.
    const std::size_t start = text_.size() - cursor_.remaining();
    if (!skip_value()) return false;
    out = text_.substr(start, text_.size() - cursor_.remaining() - start);
    return true;
}

bool StrictReader::read_value(bool& out) {
    if (cursor_.peek() == 't' && cursor_.consume_literal("true")) {
        out = true;
        return true;
    }
    if (cursor_.peek() == 'f' && cursor_.consume_literal("false")) {
        out = false;
        return true;
    }
    return false;
}

bool StrictReader::read_unsigned(std::uint64_t max, std::uint64_t& out) {
    using Kind = JsonCursor::Number::Kind;
    JsonCursor::Number number;
    if (!cursor_.read_number(number)) return false;
    // "-0" gives a negative kind with magnitude 0, taken as 0 only when the reader allows it;
    // "70000" read into a 16-bit field fails against its max of 65535.
    const bool integer = number.kind == Kind::unsigned_integer ||
                         (number.kind == Kind::negative_integer && number.magnitude == 0 &&
                          negative_zero_ == NegativeZero::zero);
    if (!integer || number.magnitude > max) return false;
    out = number.magnitude;
    return true;
}

// A document that was never opened as an object or array, such as a lone scalar, gets its
// byte-order mark check here.
bool StrictReader::at_end() { return !text_.starts_with(kByteOrderMark) && cursor_.at_end(); }

}  // namespace torvane::json
