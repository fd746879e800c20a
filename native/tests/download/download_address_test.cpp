/*
 * Tests that a download source path is joined under an https base and refused if, raw or
 * percent-decoded, it could climb out of that base. Also tests that partial-download metadata is
 * written with both keys and read leniently but with strict types.
 */
#include "download/download_address.hpp"

#include <gtest/gtest.h>

#include "download/partial_metadata.hpp"

namespace torvane {
namespace {

TEST(DownloadSourceUrl, JoinsUnderTheBaseAndRefusesWhatCouldClimbOut) {
    struct Case { std::string_view name, base, source; std::optional<std::string> url; };
    // Escapes are judged after decoding: %2e counts as a dot and %2F or %5c as a separator, while
    // %41 is left as written. Trailing slashes on the base are removed before the join.
    const Case cases[] = {
        {"trailing slashes of the base go", "https://cdn.example/preview///", "client/data.bin",
         "https://cdn.example/preview/client/data.bin"},
        {"a space is percent-encoded", "https://cdn.example", "client/my file.bin", "https://cdn.example/client/my%20file.bin"},
        {"an escape that is no dot or separator stays", "https://cdn.example", "client/a%41.bin",
         "https://cdn.example/client/a%41.bin"},
        {"a dot segment", "https://cdn.example/preview", "client/../../secret", std::nullopt},
        {"an escaped dot segment", "https://cdn.example/preview", "client/%2e%2E/secret", std::nullopt},
        {"a half-escaped dot segment", "https://cdn.example/preview", ".%2e/secret", std::nullopt},
        {"an escaped slash", "https://cdn.example/preview", "client%2F..%2Fsecret", std::nullopt},
        {"an escaped backslash", "https://cdn.example/preview", "client%5csecret", std::nullopt},
        {"an empty segment", "https://cdn.example/preview", "client//data.bin", std::nullopt},
        {"not https", "http://cdn.example", "client/data.bin", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(download_source_url(c.base, c.source), c.url);
    }
}

TEST(PartialMetadata, WritesBothKeysInOrderAndReadsLeniently) {
    // Both keys are always written, a missing value as null, and the quotes inside a strong ETag
    // are escaped for JSON.
    EXPECT_EQ(serialize_partial_metadata({"\"abc\"", std::nullopt}), R"({"etag":"\"abc\"","lastModified":null})");
    struct Case { std::string_view name, text; std::optional<PartialMetadata> read; };
    // Missing keys read as null and unknown keys are ignored. A repeated key, a value of the wrong
    // type, a non-object or non-JSON text gives no metadata at all.
    const Case cases[] = {
        {"both", R"({"etag":"e","lastModified":"m"})", PartialMetadata{"e", "m"}},
        {"a missing key is null and unknown keys are ignored", R"({"lastModified":"m","x":1})",
         PartialMetadata{std::nullopt, "m"}},
        {"a key twice", R"({"etag":"a","etag":"b"})", std::nullopt},
        {"a value of another type", R"({"etag":5})", std::nullopt},
        {"not an object", R"(["e"])", std::nullopt},
        {"not JSON", "etag", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_partial_metadata(c.text), c.read);
    }
    // Spaces and a tab are accepted, but bytes above ASCII are not.
    EXPECT_TRUE(is_visible_header_value("W/\"a b\"\t"));
    EXPECT_FALSE(is_visible_header_value("caf\xc3\xa9"));
}

}  // namespace
}  // namespace torvane
