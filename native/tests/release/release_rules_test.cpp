/*
 * Table-driven GoogleTest cases for the release validation rules: identifiers, relative Windows
 * paths, artifact locations, canonical HTTPS addresses, host names, file names, the receipt
 * namespace, artifact digests and dotted versions. Each test lists named cases, and SCOPED_TRACE
 * attaches the case name to any failing expectation. Checks that return Result<void> pass through
 * outcome, so a case states the exact refusal message it expects, with an empty string meaning the
 * check succeeded. Several tables mark a limit with one case at the bound and one a byte past it.
 */
#include "release/release_rules.hpp"

#include <gtest/gtest.h>

namespace torvane::release {
namespace {

// The message of a failed check, or "" for success.
std::string outcome(const Result<void>& result) { return result ? "" : result.error().message; }

// The 64/65 pair fixes the length limit at 64 bytes. Only the first character is refused a mark,
// so a name may start with a digit and still carry dots, underscores and hyphens later.
TEST(ReleaseIdentifier, AllowsLowerCaseLettersDigitsAndThreeMarks) {
    struct Case { std::string_view name; std::string text; bool accepted; };
    const Case cases[] = {
        {"64 bytes", std::string(64, 'a'), true},
        {"65 bytes", std::string(65, 'a'), false},
        {"empty", "", false},
        {"begins with a hyphen", "-a", false},
        {"begins with a dot", ".a", false},
        {"begins with an underscore", "_a", false},
        {"upper-case letter", "aBc", false},
        {"all marks after a digit", "0a.b_c-d", true},
        {"key id", "vfbzvdg-duwdzcdf-0023-47103603", true},
        {"space", "a b", false},
        {"non-ASCII", "\xC3\xA9", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_release_identifier(c.text), c.accepted);
    }
}

// Two refusal messages are kept apart: whole-path problems (length, empty, leading slash,
// backslash, colon) give kReleasePathNotCanonical, and problems within one slash-separated segment
// give kReleasePathUnsafeSegment.
TEST(ReleasePath, RefusesWhatIsNotASafeRelativeWindowsPath) {
    const std::string segment120(120, 'a');
    // 120 + 1 + 119 = 240 bytes, the largest accepted path. Adding "c" makes the second segment
    // 120 bytes, which is still allowed, so the refusal of the 241-byte case can only come from
    // the total length.
    const std::string path240 = segment120 + "/" + std::string(119, 'b');
    struct Case { std::string_view name; std::string text; std::string_view message; };
    const Case cases[] = {
        {"plain", "bin/game.exe", ""},
        {"240 bytes", path240, ""},
        {"241 bytes", path240 + "c", kReleasePathNotCanonical},
        {"empty", "", kReleasePathNotCanonical},
        {"leading slash", "/bin/game.exe", kReleasePathNotCanonical},
        {"backslash", "bin\\game.exe", kReleasePathNotCanonical},
        {"colon", "c:game.exe", kReleasePathNotCanonical},
        {"segment of 120 bytes", segment120, ""},
        {"segment of 121 bytes", segment120 + "a", kReleasePathUnsafeSegment},
        {"two slashes in a row", "bin//game.exe", kReleasePathUnsafeSegment},
        {"trailing slash", "bin/", kReleasePathUnsafeSegment},
        {"dot segment", "bin/./game.exe", kReleasePathUnsafeSegment},
        {"dot-dot segment", "../game.exe", kReleasePathUnsafeSegment},
        {"segment ending with a dot", "bin./game.exe", kReleasePathUnsafeSegment},
        {"segment ending with a space", "bin /game.exe", kReleasePathUnsafeSegment},
        {"control character", "bin/ga\x01me", kReleasePathUnsafeSegment},
        {"question mark", "bin/game?.exe", kReleasePathUnsafeSegment},
        {"asterisk", "bin/*.exe", kReleasePathUnsafeSegment},
        {"quotation mark", "bin/\"a\"", kReleasePathUnsafeSegment},
        {"angle bracket", "bin/a<b", kReleasePathUnsafeSegment},
        {"bar", "bin/a|b", kReleasePathUnsafeSegment},
        {"device name with an extension", "bin/CoN.txt", kReleasePathUnsafeSegment},
        {"device name", "nul", kReleasePathUnsafeSegment},
        {"aux in capitals", "AUX", kReleasePathUnsafeSegment},
        {"prn", "data/prn.dat", kReleasePathUnsafeSegment},
        {"lpt9", "lpt9", kReleasePathUnsafeSegment},
        {"com1 with an extension", "com1.log", kReleasePathUnsafeSegment},
        {"clock$ in capitals", "CLOCK$", kReleasePathUnsafeSegment},
        {"com0", "com0", ""},
        {"lpt0", "lpt0.txt", ""},
        {"longer name beginning with a device name", "console", ""},
        {"com10", "com10", ""},
        {"delete and non-ASCII are allowed", "a\x7f\xC2\x85\xC3\xA9", ""},
    };
    // The expected message must match exactly, so a case also fails if the path is refused for the
    // other reason.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcome(check_release_path(c.text)), c.message);
    }
}

TEST(ArtifactLocation, IsAnHttpsAddressOrASafeRelativePath) {
    struct Case { std::string_view name; std::string_view text; std::string_view message; };
    const Case cases[] = {
        {"https with a query", "https://cdn.example.com/client.zip?v=1", ""},
        {"https with a fragment", "https://cdn.example.com/client.zip#x", kUrlNotCanonicalHttps},
        {"https with an empty path", "https://cdn.example.com", kArtifactUrlPathEmpty},
        {"https with only a slash", "https://cdn.example.com/", kArtifactUrlPathEmpty},
        {"https with a trailing slash", "https://cdn.example.com/files/", kArtifactUrlPathUnsafe},
        {"plain http is relative and has a colon", "http://cdn.example.com/client.zip", kRelativeArtifactLocationUnsafe},
        {"relative", "files/client.zip", ""},
        {"relative with a question mark", "files/client.zip?x", kRelativeArtifactLocationUnsafe},
        {"relative with a hash", "files/client#1.zip", kRelativeArtifactLocationUnsafe},
        {"relative with a leading slash", "/files/client.zip", kRelativeArtifactLocationUnsafe},
        {"relative with an unsafe segment", "files/nul.zip", kReleasePathUnsafeSegment},
        {"empty", "", kArtifactLocationNoncanonical},
        {"backslash", "files\\client.zip", kArtifactLocationNoncanonical},
        {"control character", "files/\tclient.zip", kArtifactLocationNoncanonical},
        {"delete", "files/\x7f", kArtifactLocationNoncanonical},
        {"C1 control", "files/\xC2\x9F", kArtifactLocationNoncanonical},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcome(check_artifact_location(c.text)), c.message);
    }
}

// The expectations record how the check treats what a URL parser does to the text. The parser
// lowers host case, normalises a hex IPv4 host, converts an internationalised host to Punycode,
// resolves dot segments and reads a backslash as a slash, and these inputs are accepted. A scheme
// in capitals, user info, a query where none is allowed, spaces, an IPv6 host and a host ending in
// a dot are refused.
TEST(CanonicalHttpsUrl, FollowsTheParsedAddress) {
    struct Case {
        std::string_view name;
        std::string_view text;
        // Whether a query may follow the path; an empty "?" is refused too when this is false.
        bool query_allowed;
        // Whether an address with no path, or only "/", is accepted.
        bool empty_path_allowed;
        std::string_view message;
    };
    // Port 99999 is above the 65535 maximum of a URL port, so parsing fails and kUrlInvalid is
    // reported rather than the canonical-form message.
    const Case cases[] = {
        {"host only, empty path allowed", "https://api.example.com", false, true, ""},
        {"explicit port", "https://api.example.com:8443/v1", false, false, ""},
        {"scheme in capitals", "HTTPS://api.example.com/v1", false, false, kUrlNotCanonicalHttps},
        {"user name", "https://user@api.example.com/v1", false, false, kUrlNotCanonicalHttps},
        {"user name and password", "https://u:p@api.example.com/v1", false, false, kUrlNotCanonicalHttps},
        {"query not allowed", "https://api.example.com/v1?x=1", false, false, kUrlNotCanonicalHttps},
        {"empty query not allowed", "https://api.example.com/v1?", false, false, kUrlNotCanonicalHttps},
        {"space", "https://api.example.com/a b", false, false, kUrlNotCanonicalHttps},
        {"no-break space", "https://api.example.com/a\xC2\xA0" "b", false, false, kUrlNotCanonicalHttps},
        {"invalid port", "https://api.example.com:99999/", false, false, kUrlInvalid},
        {"invalid host", "https://exa mple/", false, false, kUrlNotCanonicalHttps},
        {"forbidden host code point", "https://a<b/", false, false, kUrlInvalid},
        {"upper-case host is lowered by the parser", "https://API.Example.com/v1", false, false, ""},
        {"IPv4 host", "https://127.0.0.1/v1", false, false, ""},
        {"IPv4 host written in hex is normalised", "https://0x7f.1/v1", false, false, ""},
        {"IPv6 host", "https://[::1]/v1", false, false, kUrlNotCanonicalHttps},
        {"internationalised host becomes Punycode", "https://b\xC3\xBC" "cher.example/v1", false, false, ""},
        {"dot segments are resolved by the parser", "https://a.example/x/../v1", false, false, ""},
        {"two slashes in the path", "https://a.example/x//v1", false, false, kArtifactUrlPathUnsafe},
        {"slashes only", "https://a.example//", false, false, kArtifactUrlPathEmpty},
        {"host ending with a dot", "https://a.example./v1", false, false, kUrlNotCanonicalHttps},
        {"backslash taken as a slash", "https://a.example\\v1", false, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcome(check_canonical_https_url(c.text, c.query_allowed, c.empty_path_allowed)), c.message);
    }
}

// The host must already be written in canonical form: lower case, no final dot and no brackets. A
// dotted IPv4 address passes because its labels are digits.
TEST(CanonicalHostName, AllowsLowerCaseDnsLabels) {
    struct Case { std::string_view name; std::string text; bool accepted; };
    const std::string label63(63, 'a');
    // Three 63-byte labels, three dots and 61 bytes make 189 + 3 + 61 = 253, the largest accepted
    // name; 62 bytes in the last label make 254 and the name is refused.
    const Case cases[] = {
        {"plain", "play.example.com", true},
        {"dotted IPv4", "10.0.0.1", true},
        {"bracketed IPv6", "[::1]", false},
        {"upper case", "Example.com", false},
        {"final dot", "example.com.", false},
        {"empty label", "a..b", false},
        {"label of 63 bytes", label63 + ".com", true},
        {"label of 64 bytes", label63 + "a.com", false},
        {"253 bytes", label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b'), true},
        {"254 bytes", label63 + "." + label63 + "." + label63 + "." + std::string(62, 'b'), false},
        {"leading hyphen", "-a.com", false},
        {"trailing hyphen", "a-.com", false},
        {"inner hyphen", "a-b.com", true},
        {"underscore", "a_b.com", false},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_canonical_host_name(c.text), c.accepted);
    }
}

// A single name component rather than a path. "." and ".." are refused but "..." is not. U+0085
// and U+009F, at the ends of the C1 range, are refused while U+00A0 just above it is accepted.
// Device names are accepted here, although check_release_path refuses them.
TEST(SafeFileName, RefusesSeparatorsAndControls) {
    struct Case { std::string_view name; std::string_view text; bool accepted; };
    const Case cases[] = {
        {"plain", "client-files-1.json", true},
        {"empty", "", false},
        {"dot", ".", false},
        {"dot-dot", "..", false},
        {"three dots", "...", true},
        {"slash", "a/b", false},
        {"backslash", "a\\b", false},
        {"colon", "a:b", false},
        {"control character", "a\x1f", false},
        {"delete", "a\x7f", false},
        {"U+0085", "a\xC2\x85", false},
        {"U+009F", "a\xC2\x9F", false},
        {"U+00A0", "a\xC2\xA0", true},
        {"device name is still a safe file name", "con", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_safe_file_name(c.text), c.accepted);
    }
}

// Only ".release" is matched, in any mix of letter case; a longer name or one without the leading
// dot does not match.
TEST(ReceiptNamespace, IsDotReleaseInAnyCase) {
    EXPECT_TRUE(is_receipt_namespace(".release"));
    EXPECT_TRUE(is_receipt_namespace(".RELEASE"));
    EXPECT_TRUE(is_receipt_namespace(".ReLeAsE"));
    EXPECT_FALSE(is_receipt_namespace(".releases"));
    EXPECT_FALSE(is_receipt_namespace("release"));
    EXPECT_FALSE(is_receipt_namespace(""));
}

// Both a malformed digest and a size of zero give the same kArtifactDigestInvalid message, so the
// message alone does not say which part failed.
TEST(ArtifactDigest, IsLowerCaseSha256AndANonZeroSize) {
    const std::string digest(64, 'a');
    struct Case { std::string_view name; std::string digest; std::uint64_t size; std::string_view message; };
    const Case cases[] = {
        {"valid", digest, 1, ""},
        {"upper case", std::string(64, 'A'), 1, kArtifactDigestInvalid},
        {"63 characters", std::string(63, 'a'), 1, kArtifactDigestInvalid},
        {"65 characters", std::string(65, 'a'), 1, kArtifactDigestInvalid},
        {"not hexadecimal", std::string(64, 'g'), 1, kArtifactDigestInvalid},
        {"size 0", digest, 0, kArtifactDigestInvalid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcome(check_artifact_digest(c.digest, c.size)), c.message);
    }
}

// Each part must fit in 32 bits: 4294967295 is the largest value, and 4294967296 refuses the whole
// version. One leading "+" and leading zeros are accepted per part. A sign with no digits, a
// doubled sign, a minus, a letter or an empty part refuses the text.
TEST(DottedVersion, ReadsTwoToFourUnsignedParts) {
    using Parts = std::vector<std::uint32_t>;
    struct Case { std::string_view name; std::string_view text; std::optional<Parts> parts; };
    const Case cases[] = {
        {"three parts", "1.0.1", Parts{1, 0, 1}},
        {"two parts", "1.10", Parts{1, 10}},
        {"four parts", "1.2.3.4", Parts{1, 2, 3, 4}},
        {"one part", "1", std::nullopt},
        {"five parts", "1.2.3.4.5", std::nullopt},
        {"empty part", "1..2", std::nullopt},
        {"largest part", "4294967295.0", Parts{4294967295u, 0}},
        {"part too large", "4294967296.0", std::nullopt},
        {"leading plus", "+1.+2", Parts{1, 2}},
        {"plus alone", "+.1", std::nullopt},
        {"two pluses", "++1.2", std::nullopt},
        {"leading zeros", "01.002", Parts{1, 2}},
        {"minus", "-1.2", std::nullopt},
        {"letter", "1.2a", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_dotted_version(c.text), c.parts);
    }
}

TEST(DottedVersion, OrdersPartByPartWithThePrefixLower) {
    struct Case { std::string_view lower; std::string_view higher; };
    const Case cases[] = {{"1.0.1", "1.0.1.0"}, {"1.9", "1.10"}, {"1.0.1", "1.0.2"}, {"0.9.9.9", "1.0"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.lower) + " < " + std::string(c.higher));
        // Dereferencing the optional is valid only because every listed string parses; a case that
        // failed to parse would be undefined behaviour rather than a test failure.
        EXPECT_EQ(compare_dotted_versions(*parse_dotted_version(c.lower), *parse_dotted_version(c.higher)),
                  std::strong_ordering::less);
    }
    // "01.0" and "1.+0" both read as {1, 0}, so zero padding and a plus sign make no difference to
    // ordering.
    EXPECT_EQ(compare_dotted_versions(*parse_dotted_version("01.0"), *parse_dotted_version("1.+0")),
              std::strong_ordering::equal);
}

}  // namespace
}  // namespace torvane::release
