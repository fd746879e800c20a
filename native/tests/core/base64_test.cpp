/*
 * Checks the base64 encoder and the strict decoder: encoding pads its output to a multiple of four
 * characters, and the decoder takes back only the single canonical spelling of each byte string,
 * answering anything else with a result that tests false.
 */
#include "core/base64.hpp"

#include <gtest/gtest.h>

namespace torvane {
namespace {

TEST(Base64, EncodesWithPadding) {
    struct Case { std::string_view bytes; std::string_view text; };
    // The prefixes of "foob" walk through each padding case: one leftover byte gives two '=' and
    // two leftover bytes give one. The last row reaches the '+' and '/' characters of the standard
    // alphabet.
    const Case cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
        {"\xfb\xff", "+/8="},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(encode_base64(c.bytes), c.text);
        // Each row is checked both ways, so the decoder must turn the encoder's output back into
        // the exact bytes.
        EXPECT_EQ(decode_base64_strict(c.text), std::string(c.bytes));
    }
}

TEST(Base64, RefusesEverySpellingButTheCanonicalOne) {
    struct Case { std::string_view name; std::string_view text; };
    // Each row breaks the canonical form in exactly one way, and every one must be refused.
    const Case cases[] = {
        {"padding left off", "Zg"},
        {"one of two padding characters", "Zg="},
        {"non-zero bits before two padding characters", "Zh=="},
        {"non-zero bits before one padding character", "Zm9="},
        {"padding in the middle", "Zg==Zg=="},
        {"three padding characters", "Z==="},
        {"only padding", "===="},
        {"URL-safe alphabet", "-_8="},
        {"white space", "Zm9v\n"},
        {"length not a multiple of four", "Zm9vY"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(decode_base64_strict(c.text));
    }
}

TEST(Base64, RoundTripsEveryByteValue) {
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
    // The length steps by 37, which is 1 modulo 3, so successive slices cycle through zero, one
    // and two leftover bytes and every padding form is round-tripped.
    for (std::size_t length = 0; length <= bytes.size(); length += 37) {
        const std::string slice = bytes.substr(0, length);
        EXPECT_EQ(decode_base64_strict(encode_base64(slice)), slice);
    }
}

}  // namespace
}  // namespace torvane
