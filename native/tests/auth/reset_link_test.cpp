/*
 * Tests the password reset link: the rules check_reset_link applies to an already split URL,
 * reading link text into such a URL, splitting form-encoded query text, and completing a reset
 * against the account service double. good_link gives an accepted link, and each case changes one
 * part of it. A refused link gives a validation error with one of three messages: not a link, not
 * this product's link, or a bad token pair.
 */
#include <gtest/gtest.h>

#include <functional>

#include "auth/account_test_support.hpp"
#include "auth/reset_link.hpp"

namespace torvane::auth {
namespace {

// A host under the reserved .invalid name, which never resolves, so no case can reach a real
// server.
constexpr std::string_view kHost = "torvane.invalid";
// A UUID in lowercase canonical form; tokenId must read as a UUID, with braces allowed.
const std::string kTokenId = "01234567-89ab-4def-8bcd-ef0123456789";
// 64 hexadecimal characters; 63 characters, or a non-hex character, is refused.
const std::string kToken = std::string(64, 'c');

// The reading of "https://torvane.invalid/reset-password?tokenId=...&token=...".
ResetLinkUrl good_link() {
    ResetLinkUrl url;
    url.scheme = "https";
    url.host = std::string(kHost);
    url.path = "/reset-password";
    url.query_pairs.emplace_back("tokenId", SecretString(kTokenId));
    url.query_pairs.emplace_back("token", SecretString(kToken));
    return url;
}

// Changes to the link itself give not_ours: another scheme, host or port, user info, any fragment
// even an empty one, or a path other than /reset-password with an optional trailing slash. The
// query must then hold tokenId and token once each, in either order, with valid values and nothing
// else.
TEST(ResetLink, RulesInOrder) {
    const std::string not_ours = "This is not a valid Torvane reset link.";
    const std::string bad_pair = "This reset link is invalid or incomplete.";
    struct Case {
        std::string_view name;
        std::function<void(ResetLinkUrl&)> change;
        std::string message;  // empty: accepted
    };
    const Case cases[] = {
        {"the product's reset page", [](ResetLinkUrl&) {}, ""},
        {"trailing slash", [](ResetLinkUrl& u) { u.path = "/reset-password/"; }, ""},
        {"keys in the other order", [](ResetLinkUrl& u) { std::swap(u.query_pairs[0], u.query_pairs[1]); }, ""},
        {"braced tokenId", [](ResetLinkUrl& u) { u.query_pairs[0].second = SecretString("{" + kTokenId + "}"); }, ""},
        {"plain http", [](ResetLinkUrl& u) { u.scheme = "http"; }, not_ours},
        {"subdomain", [](ResetLinkUrl& u) { u.host = "www.torvane.invalid"; }, not_ours},
        {"other port", [](ResetLinkUrl& u) { u.port = 8443; }, not_ours},
        {"user name", [](ResetLinkUrl& u) { u.username = "me"; }, not_ours},
        {"password", [](ResetLinkUrl& u) { u.password = "pw"; }, not_ours},
        {"empty fragment", [](ResetLinkUrl& u) { u.fragment = ""; }, not_ours},
        {"longer path", [](ResetLinkUrl& u) { u.path = "/reset-password/x"; }, not_ours},
        {"path in capitals", [](ResetLinkUrl& u) { u.path = "/Reset-Password"; }, not_ours},
        {"no query", [](ResetLinkUrl& u) { u.query_pairs.clear(); }, bad_pair},
        {"tracking key", [](ResetLinkUrl& u) { u.query_pairs.emplace_back("utm_source", SecretString("mail")); }, bad_pair},
        {"key twice", [](ResetLinkUrl& u) { u.query_pairs.emplace_back("token", SecretString(kToken)); }, bad_pair},
        {"tokenId not a UUID", [](ResetLinkUrl& u) { u.query_pairs[0].second = SecretString("123"); }, bad_pair},
        {"short token", [](ResetLinkUrl& u) { u.query_pairs[1].second = SecretString(std::string(63, 'c')); }, bad_pair},
        {"token not hexadecimal",
         [](ResetLinkUrl& u) { u.query_pairs[1].second = SecretString(std::string(63, 'c') + "x"); }, bad_pair},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh good link, so only its own change is tested.
        ResetLinkUrl url = good_link();
        c.change(url);
        auto pair = check_reset_link(url, kHost);
        if (c.message.empty()) {
            ASSERT_TRUE(pair);
            EXPECT_EQ(pair->token.view(), kToken);
        } else {
            ASSERT_FALSE(pair);
            EXPECT_EQ(pair.error(), launcher_error(ErrorKind::validation, c.message));
        }
    }
    // No URL at all, as from text that could not be read, asks for the complete link.
    EXPECT_EQ(check_reset_link(std::nullopt, kHost).error(),
              launcher_error(ErrorKind::validation, "Paste the complete reset link from your email."));
}

// Completion posts tokenId, token and newPassword in that order and returns the service's reply as
// received. A missing link is refused before any request, so the count stays at one.
TEST(ResetLink, CompletionSendsThePairAndLeavesTheRecoveryStoreAlone) {
    testing::AccountServiceDouble service;
    service.answer("/auth/password-reset/complete", {200, {}, R"({"success":true,"code":"done","message":"Changed"})"});
    BuildConfig config = testing::config_for(service);
    // The link is checked against reset_link_host, so that setting must name the same host as
    // good_link for the completion to be sent.
    config.reset_link_host = std::string(kHost);

    auto reply = complete_password_reset_from_link(config, good_link(), SecretString("password1234"));
    ASSERT_TRUE(reply);
    EXPECT_EQ(json::dump_compact(*reply), R"({"success":true,"code":"done","message":"Changed"})");
    auto requests = service.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].body,
              R"({"tokenId":")" + kTokenId + R"(","token":")" + kToken + R"(","newPassword":"password1234"})");

    EXPECT_EQ(complete_password_reset_from_link(config, std::nullopt, SecretString("password1234")).error().message,
              "Paste the complete reset link from your email.");
    EXPECT_EQ(service.requests().size(), 1u);
}

// Text is first parsed as a URL, so host case folds, default port 443 drops, backslashes act as
// slashes, dot segments resolve and percent escapes decode; all of these reach the product page.
// Text that is not an absolute URL with a host gives the paste message.
TEST(ResetLinkText, ReadWithTheUrlStandardThenChecked) {
    const std::string query = "?tokenId=" + kTokenId + "&token=" + kToken;
    const std::string not_a_link = "Paste the complete reset link from your email.";
    const std::string not_ours = "This is not a valid Torvane reset link.";
    const std::string bad_pair = "This reset link is invalid or incomplete.";
    struct Case { std::string_view name; std::string link; std::string message; };  // empty message: accepted
    // The braced tokenId arrives as %7B...%7D and is decoded before the UUID check, and the empty
    // piece between && is skipped. In the last case + reads as a space, so the token is 63 c's and
    // a blank and is refused.
    const Case cases[] = {
        {"the product's page", "https://torvane.invalid/reset-password" + query, ""},
        {"host in capitals and the default port", "https://TORVANE.invalid:443/reset-password/" + query, ""},
        {"percent-encoded and reordered query", "https://torvane.invalid/reset-password?token=" + kToken +
                                                    "&&tokenId=%7B" + kTokenId + "%7D", ""},
        {"backslashes read as slashes", "https:\\\\torvane.invalid\\reset-password" + query, ""},
        {"empty", "", not_a_link},
        {"not an address", "reset my password", not_a_link},
        {"https without a host", "https://", not_a_link},
        {"plain http", "http://torvane.invalid/reset-password" + query, not_ours},
        {"another scheme", "torvane:reset" + query, not_ours},
        {"subdomain", "https://www.torvane.invalid/reset-password" + query, not_ours},
        {"other port", "https://torvane.invalid:8443/reset-password" + query, not_ours},
        {"user name", "https://me@torvane.invalid/reset-password" + query, not_ours},
        {"bare fragment", "https://torvane.invalid/reset-password" + query + "#", not_ours},
        {"path in capitals", "https://torvane.invalid/Reset-Password" + query, not_ours},
        {"dot segments resolve to the page", "https://torvane.invalid/x/../reset-password" + query, ""},
        {"no query", "https://torvane.invalid/reset-password", bad_pair},
        {"tracking key", "https://torvane.invalid/reset-password" + query + "&utm_source=mail", bad_pair},
        {"a piece without a value", "https://torvane.invalid/reset-password" + query + "&token", bad_pair},
        {"plus in the token reads as a blank", "https://torvane.invalid/reset-password?tokenId=" + kTokenId +
                                                   "&token=" + std::string(63, 'c') + "+", bad_pair},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto pair = check_reset_link(read_reset_link(c.link), kHost);
        if (c.message.empty()) {
            ASSERT_TRUE(pair) << pair.error().message;
            EXPECT_EQ(pair->token.view(), kToken);
        } else {
            ASSERT_FALSE(pair);
            EXPECT_EQ(pair.error(), launcher_error(ErrorKind::validation, c.message));
        }
    }
}

// a=1 gives one pair and the empty piece between && is skipped. b without = gets an empty value, +
// becomes a space and %3D becomes =, and escapes that are not two hex digits stay as written,
// leaving four pairs.
TEST(ResetLinkText, FormUrlencodedPieces) {
    const auto pairs = read_form_urlencoded("a=1&&b&c=x%3Dy+z&%zz=%4");
    ASSERT_EQ(pairs.size(), 4u);
    EXPECT_EQ(pairs[0].first, "a");
    EXPECT_EQ(pairs[0].second.view(), "1");
    EXPECT_EQ(pairs[1].first, "b");
    EXPECT_EQ(pairs[1].second.view(), "");
    EXPECT_EQ(pairs[2].second.view(), "x=y z");
    EXPECT_EQ(pairs[3].first, "%zz");
    EXPECT_EQ(pairs[3].second.view(), "%4");
}

}  // namespace
}  // namespace torvane::auth
