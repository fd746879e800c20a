#include <openssl/evp.h>

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "shell/app_config.hpp"
#include "shell/asset_provider.hpp"
#include "shell/embedded_assets.hpp"
#include "shell/scheme_serving.hpp"

namespace torvane::shell {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Compresses at the library's default quality and window into a buffer sized to the encoder's
// worst-case bound plus slack. BrotliEncoderCompress sets size to the bytes written, and the
// buffer is cut to that. A failure is recorded, but the buffer is still returned.
Bytes compress(std::string_view plain) {
    Bytes out(BrotliEncoderMaxCompressedSize(plain.size()) + 16);
    std::size_t size = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                                      reinterpret_cast<const std::uint8_t*>(plain.data()), &size, out.data()));
    out.resize(size);
    return out;
}

std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Builds a CSP hash source over the given bytes. The 32-byte SHA-256 digest becomes 44 base64
// characters, so the result is 8 + 44 + 1 = 53 characters, the length the embedded hash is checked
// against. EVP_EncodeBlock also writes a terminating NUL, which fits in the 64-byte buffer, and
// returns the length without it.
std::string hash_source(const Bytes& plain) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(plain.data(), plain.size(), digest, &length, EVP_sha256(), nullptr);
    std::string base64(64, '\0');
    base64.resize(static_cast<std::size_t>(
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), digest, static_cast<int>(length))));
    return "'sha256-" + base64 + "'";
}

// Returns the first directive with this exact name, or nullptr when the policy lacks it.
const PolicyDirectives::value_type* find_directive(const PolicyDirectives& directives, std::string_view name) {
    auto found = std::find_if(directives.begin(), directives.end(), [&](const auto& d) { return d.first == name; });
    return found == directives.end() ? nullptr : &*found;
}

constexpr std::string_view kPage = "<!doctype html><title>Torvane</title><div id=\"root\"></div>";
constexpr std::string_view kScript = "console.log('bundle');";
constexpr std::string_view kStyle = "body{margin:0}";
// Given to AssetProvider as the script hash and expected back verbatim in script-src.
constexpr std::string_view kScriptHash = "'sha256-test'";

// A small front end of its own, so the rules are checked apart from whatever the build embedded.
class TestFrontEnd {
public:
    // files_ and provider_ are declared after the byte buffers, and members are built in
    // declaration order, so the buffers exist before these initialisers name them. broken_ holds
    // four bytes that do not decode as Brotli.
    TestFrontEnd()
        : page_(compress(kPage)),
          script_(compress(kScript)),
          style_(compress(kStyle)),
          docs_(compress("<p>docs</p>")),
          broken_{1, 2, 3, 4},
          files_{{"/index.html", page_},
                 {"/assets/index-AAAAAAAA.js", script_},
                 {"/assets/index-BBBBBBBB.css", style_},
                 {"/docs/index.html", docs_},
                 {"/broken.html", broken_}},
          provider_({files_, kScriptHash}) {}

    const AssetProvider& provider() const { return provider_; }

private:
    Bytes page_, script_, style_, docs_, broken_;
    std::vector<EmbeddedFile> files_;
    AssetProvider provider_;
};

// The preview channel's configured policy, passed to serve_request by most serving tests.
std::string_view policy() { return application_config(ReleaseChannel::preview).content_security_policy; }

TEST(RequestPath, TakesThePathOfTheLauncherOriginOnly) {
    struct Case {
        std::string_view name;
        std::string_view address;
        std::string_view path;
    };
    constexpr Case kCases[] = {
        {"bare origin", "torvane://localhost", ""},
        {"root", "torvane://localhost/", ""},
        {"one trailing slash removed", "torvane://localhost/docs/", "docs"},
        {"query and fragment dropped", "torvane://localhost/assets/a.js?v=1#top", "assets/a.js"},
        {"fragment before a query", "torvane://localhost/a#b?c", "a"},
        {"percent escapes decoded", "torvane://localhost/a%20b%2Fc", "a b/c"},
        {"a malformed escape stays", "torvane://localhost/a%zz%4", "a%zz%4"},
        {"another origin gives nothing", "https://example.com/index.html", ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(request_path(c.address), c.path);
    }
}

TEST(LookupCandidates, TriesThePathThenHtmlThenIndexThenTheStartPage) {
    // For "settings" the order is the path itself, the path with ".html", the path as a folder's
    // index page, and finally the start page, which makes the start page the fallback for any
    // unknown path.
    EXPECT_EQ(lookup_candidates("settings"),
              (std::vector<std::string>{"/settings", "/settings.html", "/settings/index.html", "/index.html"}));
    EXPECT_EQ(lookup_candidates("")[0], "/index.html");
}

TEST(ServeRequest, FollowsTheLookupOrderWithMediaTypesAndThePolicyOnPagesOnly) {
    TestFrontEnd front_end;
    struct Case {
        std::string_view name;
        std::string_view address;
        std::string_view key;
        std::string_view media_type;
        bool policy;
    };
    // Unknown paths, a near-miss asset name, a key that is only a prefix of a stored one, bytes
    // that fail to decode, and another origin all fall back to the start page. Only HTML responses
    // carry a policy; scripts and style sheets get their media type and no policy.
    constexpr Case kCases[] = {
        {"bare root serves the start page", "torvane://localhost/", "/index.html", "text/html", true},
        {"index without extension through .html", "torvane://localhost/index", "/index.html", "text/html", true},
        {"script bundle", "torvane://localhost/assets/index-AAAAAAAA.js", "/assets/index-AAAAAAAA.js",
         "text/javascript", false},
        {"style sheet", "torvane://localhost/assets/index-BBBBBBBB.css", "/assets/index-BBBBBBBB.css", "text/css",
         false},
        {"folder through /index.html", "torvane://localhost/docs", "/docs/index.html", "text/html", true},
        {"a view of the page", "torvane://localhost/downloads", "/index.html", "text/html", true},
        {"misspelt asset", "torvane://localhost/assets/index-AAAAAAAB.js", "/index.html", "text/html", true},
        {"a shorter key is absent", "torvane://localhost/index.htm", "/index.html", "text/html", true},
        {"bytes that do not decompress", "torvane://localhost/broken.html", "/index.html", "text/html", true},
        {"another origin", "https://example.com/assets/index-AAAAAAAA.js", "/index.html", "text/html", true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        auto served = serve_request(front_end.provider(), c.address, policy());
        ASSERT_TRUE(served);
        EXPECT_EQ(served->key, c.key);
        EXPECT_EQ(served->media_type, c.media_type);
        EXPECT_EQ(served->content_security_policy.has_value(), c.policy);
    }
}

TEST(ServeRequest, ServesPlainBytesInSeparateBuffers) {
    TestFrontEnd front_end;
    // Two requests for the same asset must give equal bytes in distinct buffers, so each response
    // gets its own decoded copy.
    auto first = serve_request(front_end.provider(), "torvane://localhost/assets/index-AAAAAAAA.js", policy());
    auto second = serve_request(front_end.provider(), "torvane://localhost/assets/index-AAAAAAAA.js", policy());
    ASSERT_TRUE(first && second);
    EXPECT_EQ(text_of(first->body), kScript);
    EXPECT_EQ(first->body, second->body);
    EXPECT_NE(first->body.data(), second->body.data());
}

TEST(ServeRequest, AddsTheScriptHashToScriptSrcAndLeavesTheOtherDirectives) {
    TestFrontEnd front_end;
    auto served = serve_request(front_end.provider(), "torvane://localhost/", policy());
    ASSERT_TRUE(served && served->content_security_policy);
    const PolicyDirectives configured = parse_policy(policy());
    const PolicyDirectives sent = parse_policy(*served->content_security_policy);
    // The sent policy has the same directives as the configured one. Only script-src changes, with
    // the script hash appended after 'self'.
    ASSERT_EQ(sent.size(), configured.size());
    for (const auto& [name, sources] : configured) {
        SCOPED_TRACE(name);
        const auto* directive = find_directive(sent, name);
        ASSERT_NE(directive, nullptr);
        if (name == "script-src") {
            EXPECT_EQ(directive->second, (std::vector<std::string>{"'self'", "'sha256-test'"}));
        } else {
            EXPECT_EQ(directive->second, sources);
        }
    }
    // The exact header shows the directives joined again with "; " in their configured order.
    EXPECT_EQ(*served->content_security_policy,
              "default-src 'self'; script-src 'self' 'sha256-test'; style-src 'self'; img-src 'self' data:; "
              "media-src 'self'; connect-src 'none'; object-src 'none'; frame-src 'none'; base-uri 'none'; "
              "form-action 'none'");
}

TEST(ServeRequest, GivesEachNoncePlaceholderAFreshNonceBeforeTheHashes) {
    // A page whose script and style tags hold the two nonce placeholders, served under a policy
    // that has only script-src.
    const Bytes page = compress(std::string("<script nonce=\"") + std::string(kScriptNoncePlaceholder) +
                                "\"></script><style nonce=\"" + std::string(kStyleNoncePlaceholder) + "\"></style>");
    const std::vector<EmbeddedFile> files{{"/index.html", page}};
    const AssetProvider provider({files, kScriptHash});
    auto served = serve_request(provider, "torvane://localhost/", "script-src 'self'");
    ASSERT_TRUE(served && served->content_security_policy);
    const std::string body = text_of(served->body);
    // No placeholder may be left in the served page.
    EXPECT_EQ(body.find("__TORVANE_"), std::string::npos);

    const PolicyDirectives sent = parse_policy(*served->content_security_policy);
    const auto* script = find_directive(sent, "script-src");
    const auto* style = find_directive(sent, "style-src");
    ASSERT_TRUE(script && style);
    // script-src reads 'self', the nonce, then the hash, so the nonce is inserted ahead of the
    // hash.
    ASSERT_EQ(script->second.size(), 3u);
    EXPECT_TRUE(script->second[1].starts_with("'nonce-"));
    EXPECT_EQ(script->second[2], kScriptHash);
    ASSERT_EQ(style->second.size(), 1u);  // a missing directive is created for its nonce
    // Strips the 7-character "'nonce-" prefix and the closing quote. For example, "'nonce-abc'"
    // has size 11 and substr(7, 3) gives "abc". That value must appear in the page's nonce
    // attribute.
    const std::string script_nonce = script->second[1].substr(7, script->second[1].size() - 8);
    EXPECT_NE(body.find("nonce=\"" + script_nonce + "\""), std::string::npos);
}

TEST(BrotliDecode, DecodesInStepsAndRefusesCutStreams) {
    std::string large;
    // Builds more than 50,000 bytes of digits and commas to decode.
    for (int i = 0; large.size() < 50'000; ++i) large += std::to_string(i * 7919) + ",";
    const Bytes stored = compress(large);
    auto plain = brotli_decode(stored);
    ASSERT_TRUE(plain);
    EXPECT_EQ(text_of(*plain), large);
    // Half of a valid stream and three bytes of garbage both fail, so a stream cut short is never
    // returned as partial output.
    EXPECT_FALSE(brotli_decode(std::span(stored).first(stored.size() / 2)));
    EXPECT_FALSE(brotli_decode(Bytes{0xff, 0xff, 0xff}));
}

// The build's own front end: three files, the start page naming the two assets, and the embedded
// hash matching the bundle that is served.
TEST(EmbeddedFrontEnd, HoldsThreeFilesAndTheBundlesHash) {
    const EmbeddedFrontEnd embedded = embedded_front_end();
    // The build embeds the start page and two assets, with the start page first.
    ASSERT_EQ(embedded.files.size(), 3u);
    EXPECT_EQ(embedded.files[0].key, "/index.html");
    EXPECT_EQ(embedded.script_hash.size(), 53u);

    const AssetProvider provider(embedded);
    auto page = serve_request(provider, "torvane://localhost/", policy());
    ASSERT_TRUE(page && page->content_security_policy);
    const std::string html = text_of(page->body);
    EXPECT_EQ(html.find("<script>"), std::string::npos);
    EXPECT_EQ(html.find("<style"), std::string::npos);

    for (const EmbeddedFile& file : embedded.files) {
        if (file.key == "/index.html") continue;
        SCOPED_TRACE(file.key);
        EXPECT_TRUE(file.key.starts_with("/assets/index-"));
        // Each asset must be named in the page under its path key.
        EXPECT_NE(html.find(std::string(file.key)), std::string::npos);
        if (!file.key.ends_with(".js")) continue;
        auto bundle = serve_request(provider, "torvane://localhost" + std::string(file.key), policy());
        ASSERT_TRUE(bundle);
        const PolicyDirectives sent = parse_policy(*page->content_security_policy);
        const auto* script = find_directive(sent, "script-src");
        ASSERT_NE(script, nullptr);
        // The hash in script-src must equal one computed here over the decoded bundle, so the
        // embedded hash covers the plain bytes, not the compressed ones.
        EXPECT_EQ(script->second, (std::vector<std::string>{"'self'", hash_source(bundle->body)}));
    }
    EXPECT_FALSE(page_bridge_script().empty());
    EXPECT_EQ(default_window_icon().size(), 1024u);
}

}  // namespace
}  // namespace torvane::shell
