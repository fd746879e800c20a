// The launch-ticket request against the scripted account service: its answers and statuses.
#include <gtest/gtest.h>

#include "auth/account_service_double.hpp"
#include "auth/launch_ticket.hpp"

namespace torvane {
namespace {

// Each case re-scripts the launch-ticket path and uses a fresh store, and a failure is rendered as
// its kind text and message for comparison with one string. A 1024-byte ticket passes while 1025
// bytes is refused. An array body is read by position in key order. A duplicate key, a missing
// expiry or a null message counts as invalid data.
TEST(LaunchTicket, EachAnswerGivesItsTicketOrItsError) {
    testing::AccountServiceDouble service;
    BuildConfig config;
    config.account_service = service.origin();
    config.test_ca_file = testing::TestCertificates::shared().ca_file;
    // Exactly 1024 bytes; the next case adds one more 't' to make 1025.
    const std::string long_ticket(1024, 't');
    struct Case { std::string_view name; int status; std::string body; std::string outcome; };
    const Case cases[] = {
        {"object", 200, R"({"success":true,"message":"","ticket":"T","expiresUtc":"x","extra":1})", "T"},
        {"array in key order", 200, R"([true,"","T2","x"])", "T2"},
        {"1024-byte ticket", 200, R"({"success":true,"message":"m","ticket":")" + long_ticket + R"(","expiresUtc":"x"})", long_ticket},
        {"1025-byte ticket", 200, R"({"success":true,"message":"m","ticket":")" + long_ticket + R"(t","expiresUtc":"x"})",
         "launchTicket m"},
        {"blank expiry, no message", 200, R"({"success":true,"message":" ","ticket":"T","expiresUtc":"  "})",
         "launchTicket Launch ticket was rejected."},
        {"refused", 200, R"({"success":false,"message":"No.","ticket":"","expiresUtc":"x"})", "launchTicket No."},
        {"no expiry", 200, R"({"success":true,"message":"m","ticket":"T"})",
         "invalidResponse Launch ticket service returned invalid data."},
        {"null message", 200, R"({"success":true,"message":null,"ticket":"T","expiresUtc":"x"})",
         "invalidResponse Launch ticket service returned invalid data."},
        {"a key twice", 200, R"({"success":true,"success":true,"message":"m","ticket":"T","expiresUtc":"x"})",
         "invalidResponse Launch ticket service returned invalid data."},
        {"429", 429, "{}", "service Launch ticket service returned HTTP 429."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One service instance serves every case, and answer() replaces the previous script for
        // the path.
        service.answer("/auth/launch-ticket", {c.status, {}, c.body});
        AuthStore store;
        const AccountSession session{"a", "t"};
        store.put(session);
        auto ticket = auth::request_launch_ticket(config, store, session, "s1");
        const std::string got = ticket ? std::string(ticket->view())
                                       : std::string(error_kind_text(ticket.error().kind)) + " " + ticket.error().message;
        EXPECT_EQ(got, c.outcome);
        // None of these answers, the 429 included, removes the stored session.
        EXPECT_TRUE(store.get());
    }
}

// A 401 asks the user to sign in again, but the stored session stays when it holds a newer token
// than the one used.
TEST(LaunchTicket, A401ClearsOnlyTheSessionThatWasUsed) {
    testing::AccountServiceDouble service;
    service.answer("/auth/launch-ticket", {401, {}, ""});
    BuildConfig config;
    config.account_service = service.origin();
    config.test_ca_file = testing::TestCertificates::shared().ca_file;
    AuthStore store;
    store.put({"a", "newer"});
    auto ticket = auth::request_launch_ticket(config, store, {"a", "older"}, "s1");
    ASSERT_FALSE(ticket);
    EXPECT_EQ(ticket.error().message, "Your session expired. Sign in again.");
    EXPECT_EQ(store.get(), (AccountSession{"a", "newer"}));
}

}  // namespace
}  // namespace torvane
