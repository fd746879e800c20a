/*
 * Table tests for the UTF-8 check and for the trim that strips Unicode white space, each row
 * labelled with SCOPED_TRACE.
 */
#include "core/text.hpp"

#include <gtest/gtest.h>

namespace torvane {
namespace {

TEST(Utf8, RecognisesWellFormedText) {
    struct Case { std::string_view name; std::string_view text; bool valid; };
    // The invalid rows cover an overlong form, an encoded surrogate, a code point past the Unicode
    // maximum, a sequence cut short and a lone continuation byte.
    const Case cases[] = {
        {"ascii", "plain", true},
        {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true},
        {"overlong slash", "\xC0\xAF", false},
        {"surrogate", "\xED\xA0\x80", false},
        {"past U+10FFFF", "\xF4\x90\x80\x80", false},
        {"cut short", "\xE2\x82", false},
        {"stray continuation", "\x80", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_valid_utf8(c.text), c.valid);
    }
}

TEST(Trim, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
    struct Case { std::string_view name; std::string_view text; std::string_view trimmed; };
    // Only white space at the two ends goes, including multibyte kinds. Inner blanks and a
    // non-white multibyte character at the end remain, and all-white input trims to empty.
    const Case cases[] = {
        {"blanks and tabs", " \t/games \n", "/games"},
        {"no-break and ideographic spaces", "\xC2\xA0/games\xE3\x80\x80", "/games"},
        {"inner blanks stay", "  a b  ", "a b"},
        {"only white space", " \xE2\x80\x83 ", ""},
        {"non-white multibyte at the end stays", "x\xC3\xA9", "x\xC3\xA9"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(trim_unicode_whitespace(c.text), c.trimmed);
    }
}

}  // namespace
}  // namespace torvane
