/*
 * Checks the canonical JSON writer. Texts get only the escapes the JSON grammar requires, plus an
 * escape for every '+'. Objects are written compactly in the order their members were set. A
 * strictly parsed document is rewritten byte for byte only when it was already canonical.
 */
#include "core/canonical_json.hpp"

#include <gtest/gtest.h>

namespace torvane::json {
namespace {

TEST(CanonicalJson, EscapesEveryPlus) {
    // Each '+' becomes its own six-character escape with upper-case hex, and text without one
    // comes back unchanged.
    EXPECT_EQ(escape_plus_for_canonical_json("a+b++"), "a\\u002Bb\\u002B\\u002B");
    EXPECT_EQ(escape_plus_for_canonical_json("no plus"), "no plus");
}

TEST(CanonicalJson, WritesTextsWithOnlyTheRequiredEscapes) {
    struct Case { std::string_view name; std::string text; std::string_view written; };
    const Case cases[] = {
        {"quotation mark and backslash", "a\"b\\c", R"("a\"b\\c")"},
        {"short control escapes", "\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {"other control characters in lowercase hex", std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
        {"slash as itself", "a/b", R"("a/b")"},
        {"delete as itself", "\x7f", "\"\x7f\""},
        {"non-ASCII as UTF-8", "\xC3\xA9\xE2\x82\xAC", "\"\xC3\xA9\xE2\x82\xAC\""},
        {"plus as an escape", "Zm8+", R"("Zm8\u002B")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(write_canonical_json(Value(c.text)), c.written);
    }
}

TEST(CanonicalJson, WritesRecordsCompactlyInTheirOrder) {
    Value record = Value::object();
    record["schemaVersion"] = 1u;
    record["z"] = "last-declared-first";
    // The largest 64-bit unsigned value must come out as an exact integer, not rounded through a
    // floating-point form.
    record["size"] = std::uint64_t{18446744073709551615u};
    record["files"] = Value::array({Value::object({{"path", "a+b"}, {"flag", true}}), nullptr});
    // Members come out in the order they were set ("z" before "size"), not sorted by key. The
    // escaped plus also applies inside nested objects, and a null array element is written as
    // null.
    EXPECT_EQ(write_canonical_json(record),
              R"({"schemaVersion":1,"z":"last-declared-first","size":18446744073709551615,)"
              R"("files":[{"path":"a\u002Bb","flag":true},null]})");
}

TEST(CanonicalJson, RereadingAStrictDocumentWritesTheSameBytesOnlyWhenItWasCanonical) {
    struct Case { std::string_view name; std::string_view document; bool canonical; };
    const Case cases[] = {
        {"canonical", R"({"a":"x\u002By","n":7})", true},
        {"plus escaped in lower case", R"({"a":"x\u002by","n":7})", false},
        {"raw plus", R"({"a":"x+y","n":7})", false},
        {"escaped slash", R"({"a":"x\/y","n":7})", false},
        {"control escape in upper-case hex", R"({"a":"\u001F","n":7})", false},
        {"control escape in lower-case hex", R"({"a":"\u001f","n":7})", true},
        {"escaped letter", R"({"a":"\u0078","n":7})", false},
        {"tab as \\u0009", R"({"a":"\u0009","n":7})", false},
        {"white space between members", R"({"a":"x", "n":7})", false},
        {"leading zero", R"({"a":"x","n":07})", false},
        {"line feed after the value", "{\"a\":\"x\",\"n\":7}\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto value = parse_strict(c.document);
        // A document the strict parser refuses, such as the leading-zero row, counts as not
        // canonical.
        if (!value) {
            EXPECT_FALSE(c.canonical);
            continue;
        }
        EXPECT_EQ(write_canonical_json(*value) == c.document, c.canonical);
    }
}

}  // namespace
}  // namespace torvane::json
