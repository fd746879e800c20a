/*
 * Unit tests for the account service helpers, none of which need the network. They cover reading
 * Retry-After, turning a service status into a launcher error, building the service address with
 * its development override, writing request bodies and clearing a stored session.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "auth/account_service.hpp"

namespace torvane::auth {
namespace {

// Only one optional leading plus followed by decimal digits that fit in 64 bits gives a value.
// Blanks, a minus, two plus signs, fractions, dates and control bytes give none.
TEST(RetryAfter, ReadsOnlyPlainWholeSeconds) {
    struct Case {
        std::string_view name;
        std::string value;
        std::optional<std::uint64_t> seconds;
    };
    const Case cases[] = {
        {"whole number", "120", 120},
        {"leading plus", "+5", 5},
        {"zero", "0", 0},
        {"largest 64-bit number", "18446744073709551615", 18446744073709551615ull},
        {"one past 64 bits", "18446744073709551616", std::nullopt},
        {"negative", "-5", std::nullopt},
        {"lone plus", "+", std::nullopt},
        {"lone minus", "-", std::nullopt},
        {"two plus signs", "++5", std::nullopt},
        {"blank before", " 5", std::nullopt},
        {"blank after", "5 ", std::nullopt},
        {"fraction", "5.0", std::nullopt},
        {"empty", "", std::nullopt},
        {"HTTP date", "Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},
        {"byte outside visible ASCII", "5\x01", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(retry_after_seconds({{"Retry-After", c.value}}), c.seconds);
    }
}

// Header names match without regard to case, and only the first Retry-After is read.
TEST(RetryAfter, TakesTheFirstHeaderWhateverItsLetterCase) {
    EXPECT_EQ(retry_after_seconds({{"Other", "1"}, {"retry-after", "7"}, {"RETRY-AFTER", "9"}}), 7u);
    // The first one decides, even when a later one would be readable.
    EXPECT_EQ(retry_after_seconds({{"Retry-After", "soon"}, {"Retry-After", "9"}}), std::nullopt);
    // No headers at all gives no value.
    EXPECT_EQ(retry_after_seconds({}), std::nullopt);
}

// A 429 becomes a rateLimited error carrying the delay; another status becomes a service error
// naming that status.
TEST(ServiceStatusError, RateLimitedOrStatusMessage) {
    LauncherError limited = service_status_error("Account service", 429, 30);
    EXPECT_EQ(limited.kind, ErrorKind::rateLimited);
    EXPECT_EQ(limited.message, "Too many attempts. Try again when the timer ends.");
    EXPECT_EQ(limited.retry_after_seconds, 30u);

    LauncherError unavailable = service_status_error("Account service", 503, std::nullopt);
    EXPECT_EQ(unavailable, launcher_error(ErrorKind::service, "Account service returned HTTP 503."));
}

// Clears the override after each test so a value set in one test never reaches the next.
class BaseAddress : public ::testing::Test {
protected:
    void TearDown() override { ::unsetenv("TORVANE_DEVELOPMENT_BACKEND_URL"); }
};

TEST_F(BaseAddress, PathFollowsTheBaseDirectly) {
    BuildConfig config;
    config.account_service = "https://accounts.example.test";
    EXPECT_EQ(account_service_url(config, "/auth/login"), "https://accounts.example.test/auth/login");
}

// Under a default BuildConfig, setting the override at all, even to an empty string, is refused.
TEST_F(BaseAddress, DevelopmentOverrideIsRefusedEvenWhenEmpty) {
    ::setenv("TORVANE_DEVELOPMENT_BACKEND_URL", "", 1);
    auto url = account_service_url(BuildConfig{}, "/auth/login");
    ASSERT_FALSE(url);
    EXPECT_EQ(url.error(), launcher_error(ErrorKind::configuration,
                                          "A local account service is allowed only in a Development debug build."));
}

// A value that is not valid text is treated as if the variable were unset, so the call succeeds.
TEST_F(BaseAddress, OverrideThatIsNotUnicodeCountsAsUnset) {
    ::setenv("TORVANE_DEVELOPMENT_BACKEND_URL", "\xff\xfe", 1);
    EXPECT_TRUE(account_service_url(BuildConfig{}, "/auth/login"));
}

// RequestBody must produce byte for byte what the compact JSON writer gives for the same object,
// including control characters, DEL and non-ASCII text. With no fields it gives {}.
TEST(RequestBody, WritesWhatTheCompactWriterWrites) {
    const std::string tricky = "quote\" backslash\\ tab\t nl\n cr\r bell\x07 del\x7f é ✓";
    SecretString body = RequestBody().add("a", tricky).add("b", "").finish();
    json::Value expected = json::Value::object();
    expected["a"] = tricky;
    expected["b"] = "";
    EXPECT_EQ(body.view(), json::dump_compact(expected));
    EXPECT_EQ(RequestBody().finish().view(), "{}");
}

// A session is cleared only when the stored one equals the one used: a different stored session
// stays, and the same one is removed.
TEST(SessionStore, ClearsOnlyTheSessionThatWasUsed) {
    AuthStore store;
    const AccountSession used{"acc-1", "token-1"};
    store.put(AccountSession{"acc-2", "token-2"});
    clear_session_if_current(store, used);
    EXPECT_EQ(store.get(), (AccountSession{"acc-2", "token-2"}));
    store.put(used);
    clear_session_if_current(store, used);
    EXPECT_FALSE(store.get());
}

}  // namespace
}  // namespace torvane::auth
