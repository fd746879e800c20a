// The address parser against the URL Standard's own test data (web-platform-tests), read from the
// folder named by TORVANE_WHATWG_URL_DATA at test time.
#include "core/url.hpp"

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "core/strict_json.hpp"

namespace torvane::url {
namespace {

json::Value load(std::string_view name) {
    std::ifstream file(std::string(TORVANE_WHATWG_URL_DATA) + "/" + std::string(name), std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    auto value = json::parse_strict(text.str());
    EXPECT_TRUE(value) << name << " could not be read";
    return value ? *value : json::Value::array();
}

std::string text_of(const json::Value& entry, const char* key) {
    return entry.contains(key) ? entry[key].get<std::string>() : std::string();
}

// Cases whose expected result follows a later UTS #46 than the one in Debian 12's ICU 72 (Unicode
// 15.0): the newer rules keep an ASCII "xn--" label whose Punycode does not decode to a valid label,
// and Unicode 15.1 and 16.0 changed the mapping of a few code points. The release host names the
// launcher meets are plain ASCII, which both versions treat alike.
bool follows_newer_uts46(std::string_view input) {
    static const std::set<std::string_view> kInputs = {
        "https://10.0.0.XN--pokxncvks", "https://10.0.0.xN--pokxncvks", "https://10.0.0.xn--pokxncvks",
        "https://a.b.c.XN--pokxncvks", "https://a.b.c.Xn--pokxncvks", "https://a.b.c.xn--pokxncvks",
        "https://xn--/", "xn--0.com", "xn--1ug.example", "xn--a", "xn--a-yoc", "xn--a.xn--zca", "xn--ls8h=",
        "xn--zn7c.com",
        "look\xE1\xA0\x8Eout.net",    // U+180E
        "look\xE2\x81\xABout.net",    // U+206B
        "\xD3\x80.com",                // U+04C0
        "\xE1\xBA\x9E.com",           // U+1E9E
        "\xE1\xBA\x9E.foo.com",
        "\xE2\x86\x83.com",           // U+2183
        "\xF0\xAF\xA1\xA8.com",      // U+2F868
    };
    return kInputs.contains(input);
}

// The data's "http://" cases parse exactly as "https://" ones except for the default port, so
// they are used too, with the scheme changed, unless the address names port 80 or 443.
std::optional<std::string> as_https_case(const std::string& input) {
    static const std::regex kDefaultPort(":0*(80|443)([^0-9]|$)");
    if (input.starts_with("https://")) return input;
    if (input.starts_with("http://") && !std::regex_search(input, kDefaultPort)) {
        return "https://" + input.substr(7);
    }
    return std::nullopt;
}

TEST(WhatwgUrlData, HttpsAddressesParseAsTheStandardSays) {
    const json::Value cases = load("urltestdata.json");
    int checked = 0;
    for (const auto& entry : cases) {
        if (!entry.is_object()) continue;  // comments
        const auto input = as_https_case(entry["input"].get<std::string>());
        if (!input || follows_newer_uts46(*input)) continue;
        SCOPED_TRACE(*input);
        ++checked;
        auto parsed = parse_https_url(*input);
        if (entry.contains("failure")) {
            EXPECT_FALSE(parsed) << parsed->href();
            continue;
        }
        if (!parsed) {
            ADD_FAILURE() << "refused";
            continue;
        }
        std::string href = text_of(entry, "href");
        if (href.starts_with("http://")) href = "https://" + href.substr(7);
        EXPECT_EQ(parsed->href(), href);
        EXPECT_EQ(parsed->username, text_of(entry, "username"));
        EXPECT_EQ(parsed->password, text_of(entry, "password"));
        EXPECT_EQ(parsed->host, text_of(entry, "hostname"));
        EXPECT_EQ(parsed->port ? std::to_string(*parsed->port) : "", text_of(entry, "port"));
        EXPECT_EQ(parsed->pathname(), text_of(entry, "pathname"));
        EXPECT_EQ(parsed->query && !parsed->query->empty() ? "?" + *parsed->query : "", text_of(entry, "search"));
        EXPECT_EQ(parsed->fragment && !parsed->fragment->empty() ? "#" + *parsed->fragment : "",
                  text_of(entry, "hash"));
    }
    EXPECT_GT(checked, 300);
}

TEST(WhatwgUrlData, HostsMapToAsciiAsTheStandardSays) {
    const json::Value cases = load("toascii.json");
    int checked = 0;
    for (const auto& entry : cases) {
        if (!entry.is_object()) continue;
        const std::string input = entry["input"].get<std::string>();
        if (follows_newer_uts46(input)) continue;
        SCOPED_TRACE(input);
        ++checked;
        auto parsed = parse_https_url("https://" + input + "/x");
        if (entry["output"].is_null()) {
            EXPECT_FALSE(parsed) << parsed->host;
            continue;
        }
        if (!parsed) {
            ADD_FAILURE() << "refused";
            continue;
        }
        EXPECT_EQ(parsed->host, entry["output"].get<std::string>());
        EXPECT_EQ(parsed->pathname(), "/x");
    }
    EXPECT_GT(checked, 50);
}

TEST(HttpsUrl, HandlesOnlyTheHttpsScheme) {
    EXPECT_TRUE(parse_https_url("HTTPS://Example.COM"));
    EXPECT_FALSE(parse_https_url("http://example.com/"));
    EXPECT_FALSE(parse_https_url("ftp://example.com/"));
    EXPECT_FALSE(parse_https_url("https://exa\xC3\x28mple.com/"));  // not UTF-8
}

}  // namespace
}  // namespace torvane::url
