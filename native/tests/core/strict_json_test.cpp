/*
 * Tests the strict JSON reader and the typed reads built on it. parse_strict must refuse what a
 * lenient reader would let through, keep keys in written order and stop at a nesting limit. The
 * typed reads take one key from an object. They succeed only when its value has exactly the
 * requested type and, for integers, fits the target range. This holds whether the value was parsed
 * or built in code.
 */
#include "core/strict_json.hpp"

#include <gtest/gtest.h>

namespace torvane::json {
namespace {

// One table row: a label for SCOPED_TRACE, the input, and whether parse_strict should return a
// value.
struct ParseCase {
    std::string_view name;
    std::string_view text;
    bool accepted;
};

TEST(StrictParse, RefusesWhatALenientReaderAccepts) {
    const ParseCase cases[] = {
        {"plain object", R"({"a":1,"b":[true,null,"x"]})", true},
        {"white space around the value", " \n\t{\"a\": 1}\r\n ", true},
        {"key twice", R"({"a":1,"a":2})", false},
        {"key twice in a nested object", R"({"o":{"k":1,"k":1}})", false},
        {"same key in sibling objects", R"([{"k":1},{"k":2}])", true},
        {"byte-order mark", "\xEF\xBB\xBF{}", false},
        {"second value after the first", "{} {}", false},
        {"trailing comma", R"({"a":1,})", false},
        {"text after the value", "{}x", false},
        {"empty input", "", false},
        {"invalid UTF-8 in a string", "{\"a\":\"\xC3\x28\"}", false},
        {"lone surrogate escape", R"({"a":"\ud800"})", false},
        {"comment", "{} // no", false},
        {"NUL after the value", std::string_view("{}\0", 3), false},
        {"NUL and text after the value", std::string_view("{\"a\":1}\0{\"a\":2}", 15), false},
        {"NUL after white space", std::string_view("[] \0", 4), false},
        {"NUL before the value", std::string_view("\0{}", 3), false},
        {"NUL inside a text", std::string_view("[\"a\0\"]", 6), false},
        {"escaped NUL inside a text", R"(["a\u0000"])", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_strict(c.text).has_value(), c.accepted);
    }
}

TEST(StrictParse, KeepsKeyOrderAsWritten) {
    auto value = parse_strict(R"({"z":1,"a":2,"m":3})");
    ASSERT_TRUE(value);
    // dump_compact writes the keys back in the same z, a, m order, so the object keeps the order
    // of insertion rather than sorting.
    EXPECT_EQ(dump_compact(*value), R"({"z":1,"a":2,"m":3})");
}

TEST(StrictParse, RefusesNestingPastTheLimit) {
    const std::string deep = std::string(300, '[') + std::string(300, ']');
    EXPECT_FALSE(parse_strict(deep));
    const std::string shallow = std::string(10, '[') + std::string(10, ']');
    // The second argument is the deepest nesting allowed: ten brackets pass with 10 and fail with
    // 9, so each opened array counts as one level.
    EXPECT_TRUE(parse_strict(shallow, 10));
    EXPECT_FALSE(parse_strict(shallow, 9));
}

struct NumberCase {
    std::string_view name;
    std::string_view number;
    bool as_u32;
    bool as_u16;
    bool as_i32;
};

// Each number is wrapped as {"n":...} and read three ways. For example 4294967295 fits uint32 but
// not int32, and 1.0 is refused although its value is whole.
TEST(TypedReads, IntegersMustBeWrittenAsIntegersInRange) {
    const NumberCase cases[] = {
        {"zero", "0", true, true, true},
        {"largest u16", "65535", true, true, true},
        {"past u16", "65536", true, false, true},
        {"largest u32", "4294967295", true, false, false},
        {"past u32", "4294967296", false, false, false},
        {"negative", "-1", false, false, true},
        {"smallest i32", "-2147483648", false, false, true},
        {"below i32", "-2147483649", false, false, false},
        {"fraction", "1.0", false, false, false},
        {"exponent", "1e2", false, false, false},
        {"past 64 bits", "18446744073709551616", false, false, false},
        {"string", "\"7\"", false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto doc = parse_strict("{\"n\":" + std::string(c.number) + "}");
        ASSERT_TRUE(doc);
        EXPECT_EQ(read_unsigned<std::uint32_t>(*doc, "n").has_value(), c.as_u32);
        EXPECT_EQ(read_unsigned<std::uint16_t>(*doc, "n").has_value(), c.as_u16);
        EXPECT_EQ(read_signed<std::int32_t>(*doc, "n").has_value(), c.as_i32);
    }
}

TEST(TypedReads, NumbersBuiltInCodeReadLikeParsedOnes) {
    // Values built from an initializer list go through the same range checks: 70000 is above the
    // uint16 maximum of 65535, and -3 is below zero.
    const Value built = {{"positive", 125}, {"negative", -3}, {"big", 70000}};
    EXPECT_EQ(read_unsigned<std::uint16_t>(built, "positive").value(), 125);
    EXPECT_FALSE(read_unsigned<std::uint16_t>(built, "negative"));
    EXPECT_FALSE(read_unsigned<std::uint16_t>(built, "big"));
    EXPECT_EQ(read_signed<std::int32_t>(built, "negative").value(), -3);
}

TEST(TypedReads, MissingKeysAndOtherTypesAreRefused) {
    auto doc = parse_strict(R"({"t":"x","b":false,"o":{},"a":[]})");
    ASSERT_TRUE(doc);
    EXPECT_EQ(read_text(*doc, "t").value(), "x");
    EXPECT_FALSE(read_text(*doc, "b"));
    EXPECT_FALSE(read_text(*doc, "missing"));
    EXPECT_EQ(read_bool(*doc, "b").value(), false);
    EXPECT_FALSE(read_bool(*doc, "t"));
    EXPECT_TRUE(read_object(*doc, "o"));
    EXPECT_FALSE(read_object(*doc, "a"));
    EXPECT_TRUE(read_array(*doc, "a"));
    EXPECT_FALSE(read_text(Value::array(), "t"));
}

}  // namespace
}  // namespace torvane::json
