// The trust file's reader: each fault is named in the same fixed order wherever in the file it
// stands, and text that is not strict JSON is refused as such before anything else.
#include "release/trust_file.hpp"

#include <gtest/gtest.h>

#include "core/base64.hpp"
#include "test_signer.hpp"

namespace torvane::release {
namespace {

// The ids the reader expects: one key for preview and two for stable, whose table judges kStableId
// before kStableNextId.
constexpr std::string_view kPreviewId = "vfbzvdg-duwdzcdf-0023-47103603";
constexpr std::string_view kStableId = "ldqfljj-sloskma-3292-74";
constexpr std::string_view kStableNextId = "vlqywcw-kcxgxvv-4108-96";

std::string key_text() {
    const auto key = testing::TestSigner::generate().public_key();
    return encode_base64(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
}

std::string in_quotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

// A channel's object with the members given, in the order given.
std::string channel(std::string_view public_keys, std::string_view digest, std::string_view extra = "") {
    // extra is pasted after the digest unchanged, so it must begin with a comma to add a member.
    return R"({"publicKeys":)" + std::string(public_keys) + R"(,"ledgerDigest":)" + std::string(digest) +
           std::string(extra) + "}";
}

TEST(TrustFile, NamesTheFirstFaultInAFixedOrderWhereverItStands) {
    const std::string key = key_text();
    const std::string preview_digest = in_quotes(std::string(64, 'a'));
    const std::string stable_digest = in_quotes(std::string(64, 'b'));
    const std::string preview_keys = "{" + in_quotes(kPreviewId) + ":" + in_quotes(key) + "}";
    // kStableNextId is written first, so the row that succeeds also shows the reader does not
    // require the table's order in the text.
    const std::string stable_keys =
        "{" + in_quotes(kStableNextId) + ":" + in_quotes(key) + "," + in_quotes(kStableId) + ":" + in_quotes(key) + "}";
    const std::string preview = channel(preview_keys, preview_digest);
    const std::string stable = channel(stable_keys, stable_digest);
    // file and member join raw text, so rows can put the channels in either order or append junk
    // after the closing brace.
    const auto file = [](std::string_view first, std::string_view second) {
        return "{" + std::string(first) + "," + std::string(second) + "}";
    };
    const auto member = [](std::string_view key, std::string_view value) {
        return in_quotes(key) + ":" + std::string(value);
    };

    struct Case { std::string_view name; std::string text; std::string error; };
    // Together the rows fix the order of checks: strict JSON first, even after a wrong channel;
    // then unknown top-level keys; then preview before stable wherever each stands; within a
    // channel, unknown keys, then the number of public keys, then the digest. With three members
    // where stable's table has two the count fails; with two members the count passes, and the
    // keys are then judged in table order, so kStableId's value 1 is reported before
    // kStableNextId's absence.
    const Case cases[] = {
        {"stable before preview", file(member("stable", stable), member("preview", preview)), ""},
        {"not strict JSON after a wrong channel",
         file(member("preview", R"({"x":1})"), member("stable", stable)) + "x", "not a strict JSON object"},
        {"a key twice deep inside", file(member("preview", preview), member("stable", R"({"a":{"b":1,"b":2}})")),
         "not a strict JSON object"},
        {"not an object", "[]", "not a strict JSON object"},
        {"an unknown key after a wrong channel",
         "{" + member("preview", R"({"x":1})") + "," + member("stable", stable) + R"(,"extra":1})",
         "unknown key \"extra\""},
        {"the preview part named first though it comes last",
         file(member("stable", channel("{}", stable_digest)), member("preview", R"({"x":1})")),
         "preview: unknown key \"x\""},
        {"no preview part", "{" + member("stable", stable) + "}", "the file has no object \"preview\""},
        {"a preview part that is no object", file(member("preview", "[]"), member("stable", stable)),
         "the file has no object \"preview\""},
        {"an unknown key after wrong keys",
         file(member("preview", channel("[]", "1", R"(,"x":1)")), member("stable", stable)),
         "preview: unknown key \"x\""},
        {"keys that are no object before a wrong digest",
         file(member("preview", channel("[]", "1")), member("stable", stable)),
         "preview: \"publicKeys\" must name exactly the channel's 1 key(s)"},
        {"too many keys", file(member("preview", preview), member("stable", channel(
             "{" + in_quotes(kStableId) + ":" + in_quotes(key) + "," + in_quotes(kStableNextId) + ":" + in_quotes(key) +
             R"(,"other":")" + key + "\"}", stable_digest))),
         "stable: \"publicKeys\" must name exactly the channel's 2 key(s)"},
        {"a digest that is no text", file(member("preview", channel(preview_keys, "1")), member("stable", stable)),
         "preview: \"ledgerDigest\" is not 64 lowercase hexadecimal digits"},
        {"a key of the table missing",
         file(member("preview", preview),
              member("stable", channel("{" + in_quotes(kStableId) + ":" + in_quotes(key) + R"(,"other":")" + key + "\"}",
                                       stable_digest))),
         "stable key \"vlqywcw-kcxgxvv-4108-96\": no public key given"},
        {"the keys judged in the table's order",
         file(member("preview", preview),
              member("stable", channel(R"({"other":")" + key + "\"," + in_quotes(kStableId) + ":1}", stable_digest))),
         "stable key \"ldqfljj-sloskma-3292-74\": public key is not a string"},
        {"a key that is no Base64",
         file(member("preview", channel("{" + in_quotes(kPreviewId) + ":" + in_quotes(key.substr(0, 43)) + "}",
                                        preview_digest)),
              member("stable", stable)),
         "preview key \"vfbzvdg-duwdzcdf-0023-47103603\": public key is not 44 characters of padded Base64"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto read = read_trust_file(c.text);
        if (c.error.empty()) {
            ASSERT_TRUE(read) << read.error();
            // Both stable entries hold the same key text, so this checks content and count, not
            // which id each value came from.
            EXPECT_EQ(read->preview.publicKeys, std::vector<std::string>{key});
            EXPECT_EQ(read->stable.publicKeys, (std::vector<std::string>{key, key}));
            EXPECT_EQ(read->stable.ledgerDigest, std::string(64, 'b'));
        } else {
            ASSERT_FALSE(read);
            // Only the first fault is returned, as plain text, so each row names exactly one
            // message.
            EXPECT_EQ(read.error(), c.error);
        }
    }
}

}  // namespace
}  // namespace torvane::release
