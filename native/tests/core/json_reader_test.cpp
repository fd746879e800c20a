/*
 * Checks the one-pass StrictReader against the tree parser parse_strict: both must accept exactly
 * the same texts. Duplicate keys, nesting past the limit, a byte-order mark, trailing data and
 * invalid UTF-8 are all refused. The file then covers reading unsigned integers into a given
 * width, reading a record through a JsonField table that sets one bit per field found and hands
 * other members to a callback, giving a value back as its raw text, refusing minus zero on
 * request, and noting whether members came in the table's order.
 */
#include "core/json_reader.hpp"

#include <string>

#include <gtest/gtest.h>

#include "core/strict_json.hpp"

namespace torvane::json {
namespace {

// Whether the one-pass reader takes the whole text as one value.
bool reader_accepts(std::string_view text, std::size_t max_depth = 256) {
    // Acceptance needs one whole value followed by the end. The white-space row shows trailing
    // blanks pass, while any further value or byte, even a NUL, is refused.
    StrictReader reader(text, max_depth);
    return reader.skip_value() && reader.at_end();
}

// Depth 3, for example, gives "[[[]]]", with each bracket pair counting one level.
std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The reader that reads records straight from the text must take exactly what the tree reader takes.
TEST(StrictReader, AcceptsExactlyWhatTheTreeReaderAccepts) {
    struct Case { std::string_view name; std::string text; bool accepted; };
    const Case cases[] = {
        {"scalars in an array", R"([1,-0,0.5,1e3,-2E-2,"a",true,false,null])", true},
        {"nested objects", R"({"a":{"b":[{"c":{}}]},"d":[]})", true},
        {"white space between tokens", " { \"a\" :\t[ 1 ,\r\n2 ] } \n", true},
        {"a key twice", R"({"a":1,"a":2})", false},
        {"a key twice in a nested object", R"({"x":[{"a":1,"b":2,"a":3}]})", false},
        {"the same key in sibling objects", R"([{"a":1},{"a":2}])", true},
        {"the same key at two depths", R"({"a":{"a":{"a":1}}})", true},
        {"a key twice after its object held another", R"({"a":{"b":1},"b":2,"a":3})", false},
        {"keys equal once their escapes are decoded", R"({"a":1,"\u0061":2})", false},
        {"a key twice among many", [] {
             // Builds 100 keys, k0 through k99, then repeats k57, so the duplicate sits far from
             // its first use and not next to it.
             std::string text = "{";
             for (int i = 0; i < 100; ++i) text += "\"k" + std::to_string(i) + "\":0,";
             return text + "\"k57\":1}";
         }(), false},
        {"nesting at the limit", nested_arrays(256), true},
        {"nesting past the limit", nested_arrays(257), false},
        {"byte-order mark", "\xEF\xBB\xBF[]", false},
        {"data after the value", "[] []", false},
        {"a NUL byte after the value", std::string("[]\0", 3), false},
        {"a trailing comma", "[1,]", false},
        {"a missing colon", R"({"a" 1})", false},
        {"a leading zero", "[01]", false},
        {"a bare fraction", "[.5]", false},
        {"a lone surrogate", R"(["\ud800"])", false},
        {"a surrogate pair", R"(["\ud83d\ude00"])", true},
        {"invalid UTF-8", "[\"\xC0\xAF\"]", false},
        {"a raw control byte in a text", "[\"\x01\"]", false},
        {"an unclosed array", "[[]", false},
        {"an unclosed object", R"({"a":1)", false},
        {"empty text", "", false},
        {"a misspelt literal", "[nul]", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_strict(c.text).has_value(), c.accepted);
        EXPECT_EQ(reader_accepts(c.text), c.accepted);
    }
}

TEST(StrictReader, KeepsTheNestingLimitItIsGiven) {
    EXPECT_TRUE(reader_accepts(nested_arrays(3), 3));
    EXPECT_FALSE(reader_accepts(nested_arrays(4), 3));
    // Objects count toward depth just as arrays do: four nested objects exceed a limit of 3.
    EXPECT_FALSE(reader_accepts(R"({"a":{"b":{"c":{}}}})", 3));
}

TEST(StrictReader, ReadsIntegersAsTheTreeReadersDo) {
    struct Case { std::string_view text; bool read; std::uint64_t value; };
    const Case cases[] = {
        {"0", true, 0},          {"-0", true, 0},     {"65535", true, 65535}, {"65536", false, 0},
        {"-1", false, 0},        {"1.0", false, 0},   {"1e2", false, 0},      {"\"5\"", false, 0},
        {"true", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        StrictReader reader(c.text);
        std::uint16_t value = 7;
        EXPECT_EQ(reader.read_value(value) && reader.at_end(), c.read);
        if (c.read) {
            EXPECT_EQ(value, c.value);
        }
        // The same text, placed as member "n" of a tree, goes through read_unsigned, which must
        // agree with the one-pass reader.
        const Value tree = {{"n", parse_strict(c.text).value()}};
        EXPECT_EQ(read_unsigned<std::uint16_t>(tree, "n").has_value(), c.read);
    }
    // The full 64-bit range is read exactly, and one past it is refused as an overflow.
    StrictReader wide("18446744073709551615");
    std::uint64_t largest = 0;
    EXPECT_TRUE(wide.read_value(largest));
    EXPECT_EQ(largest, UINT64_MAX);
    StrictReader past("18446744073709551616");
    EXPECT_FALSE(past.read_value(largest));
}

struct Pair {
    std::string name;
    std::uint32_t count = 0;
    bool on = false;
};

TEST(StrictReader, ReadsARecordsFieldsAndHandsOverTheRest) {
    // Bit i of found is set when table field i is read. For example, {"name","on"} sets bits 0 and
    // 2, giving 0b101.
    static const JsonField<Pair> fields[] = {{"name", &Pair::name}, {"count", &Pair::count}, {"on", &Pair::on}};
    struct Case { std::string_view name; std::string_view text; bool read; std::uint64_t found; };
    const Case cases[] = {
        {"every field", R"({"on":true,"count":3,"name":"x"})", true, 0b111},
        {"a field left out", R"({"name":"x","on":false})", true, 0b101},
        {"another member, skipped", R"({"name":"x","other":{"deep":[1,{"a":null}]},"count":1})", true, 0b011},
        {"a field of another type", R"({"name":1})", false, 0},
        {"a field twice", R"({"count":1,"count":1})", false, 0},
        {"an array instead of an object", R"(["x",1,true])", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StrictReader reader(c.text);
        Pair pair;
        std::uint64_t found = 0;
        // skip_member serves as the handler for members outside the table, so they are passed over
        // rather than refused.
        EXPECT_EQ(read_fields(reader, pair, std::span<const JsonField<Pair>>(fields), found, skip_member) &&
                      reader.at_end(),
                  c.read);
        if (c.read) {
            EXPECT_EQ(found, c.found);
        }
    }
    Pair pair;
    std::uint64_t found = 0;
    std::vector<std::string> others;
    ASSERT_TRUE(read_document_fields(R"({"name":"x","other":[],"count":2,"on":true})", pair,
                                     std::span<const JsonField<Pair>>(fields), found,
                                     [&](StrictReader& reader, std::string_view key) {
                                         // The callback gets each key outside the table and must
                                         // consume that member's value itself.
                                         others.emplace_back(key);
                                         return reader.skip_value();
                                     }));
    // all_fields(3) is the mask for all three table fields being found.
    EXPECT_EQ(found, all_fields(3));
    EXPECT_EQ(pair.name, "x");
    EXPECT_EQ(pair.count, 2u);
    EXPECT_TRUE(pair.on);
    EXPECT_EQ(others, std::vector<std::string>{"other"});
}

TEST(StrictReader, GivesAValueAsWrittenAfterCheckingIt) {
    struct Case { std::string_view name; std::string_view text; bool read; std::string_view value; };
    const Case cases[] = {
        {"an object with white space inside", R"({"a": [1, {"b":"\u0041"}] , "c":2})", true, R"([1, {"b":"\u0041"}])"},
        {"a text", R"({"a":  "x\"y"})", true, R"("x\"y")"},
        {"a number at the end", R"({"a":-0.5e3})", true, "-0.5e3"},
        {"a value that is not strict", R"({"a":[1,]})", false, ""},
        {"a value with a key twice", R"({"a":{"b":1,"b":1}})", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StrictReader reader(c.text);
        std::string_view value;
        std::uint64_t found = 0;
        // One field, named "a", is read with read_value_text, which hands back the raw slice only
        // after checking that it is strict. Other members are skipped.
        const bool read = reader.read_members(
            1, [](std::size_t) { return std::string_view("a"); },
            [&](std::size_t) { return reader.read_value_text(value); },
            [&](std::string_view) { return reader.skip_value(); }, found);
        EXPECT_EQ(read && reader.at_end(), c.read);
        if (c.read) { EXPECT_EQ(value, c.value); }
    }
}

TEST(StrictReader, RefusesMinusZeroWhereItIsToldTo) {
    // NegativeZero::refused rejects "-0", which the default reader accepts and reads as 0.
    StrictReader signed_document("-0", 256, StrictReader::NegativeZero::refused);
    std::uint32_t value = 7;
    EXPECT_FALSE(signed_document.read_value(value));
    StrictReader plain("-0");
    EXPECT_TRUE(plain.read_value(value));
    EXPECT_EQ(value, 0u);
}

// A table's keys in its order, then others, is the canonical order; a key twice is refused
// whether the table knows it or not, and named so.
TEST(StrictReader, NotesTheTableOrderAndRefusesAKeyTwice) {
    static const JsonField<Pair> fields[] = {{"name", &Pair::name}, {"count", &Pair::count}, {"on", &Pair::on}};
    struct Case { std::string_view name; std::string_view text; bool read; bool canonical; };
    const Case cases[] = {
        {"the table's order", R"({"name":"x","count":1,"on":true})", true, true},
        {"the table's order, then another", R"({"name":"x","count":1,"on":true,"z":0})", true, true},
        {"two fields swapped", R"({"count":1,"name":"x","on":true})", true, false},
        {"another before a field", R"({"z":0,"name":"x","count":1,"on":true})", true, false},
        {"a blank before a colon", R"({"name" :"x","count":1,"on":true})", true, false},
        {"a field twice", R"({"name":"x","name":"x"})", false, false},
        {"another twice", R"({"z":0,"name":"x","z":0})", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StrictReader reader(c.text);
        Pair pair;
        std::uint64_t found = 0;
        const bool read = read_fields(reader, pair, std::span<const JsonField<Pair>>(fields), found, skip_member) &&
                          reader.at_end();
        EXPECT_EQ(read, c.read);
        if (c.read) {
            // canonical() holds only when the table's fields come first and in table order, other
            // keys after them, with no blanks between tokens.
            EXPECT_EQ(reader.canonical(), c.canonical);
        } else {
            // A duplicate key is reported as the fault "duplicate key", whether or not the table
            // knows that key.
            EXPECT_EQ(reader.fault(), "duplicate key");
        }
    }
}

}  // namespace
}  // namespace torvane::json
