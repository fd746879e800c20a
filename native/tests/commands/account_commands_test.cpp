/*
 * Checks the account commands of a Launcher wired by config_for to an AccountServiceDouble: what
 * each command sends, which input rules refuse before any request, and how each kind of service
 * answer becomes an "ok <json>", "error <record>" or "refused ..." string. The double records
 * every request, so a count taken before a call proves one request with no retry or redirect.
 * Sessions and recovery pairs are put into launcher.context().stores directly to set up a case,
 * and read back afterwards. Status-first endpoints judge the HTTP status before the body, while
 * body-first ones read a record even on error statuses.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "auth/account_test_support.hpp"

namespace torvane::testing {
namespace {

using Stall = ScriptedAnswer::Stall;

// Status-first endpoints answer a 429 with this fixed text rather than a message from the body;
// body-first endpoints use the record's message instead.
constexpr std::string_view kTooMany = "Too many attempts. Try again when the timer ends.";
// A well-formed recovery pair: a 64-character token and a braced id. Verification stores them as
// received, and completion sends them back unchanged.
const std::string kToken64 = std::string(32, 'a') + std::string(32, 'F');
const std::string kTokenId = "{01234567-89ab-4def-8bcd-ef0123456789}";

// Builds the expected error string; the key order kind, message, retryAfterSeconds matters because
// replies are compared as text. Example: ("rateLimited", kTooMany, 30) gives error
// {"kind":"rateLimited","message":"Too many attempts. Try again when the timer
// ends.","retryAfterSeconds":30}, and with no retry the third key is left out.
std::string error_text(std::string_view kind, std::string_view message, std::optional<std::uint64_t> retry = {}) {
    json::Value record = json::Value::object();
    record["kind"] = kind;
    record["message"] = message;
    if (retry) record["retryAfterSeconds"] = *retry;
    return "error " + json::dump_compact(record);
}

// value() makes a body that is not strict JSON fail the test.
json::Value parsed(std::string_view text) { return json::parse_strict(text).value(); }

class AccountCommands : public ::testing::Test {
protected:
    // One test sets the development override; unsetting it here keeps it from reaching later tests
    // in the same process, even when that test fails.
    void TearDown() override { ::unsetenv("TORVANE_DEVELOPMENT_BACKEND_URL"); }

    // Writes a session straight into the auth store, as if a sign-in had succeeded, without any
    // request.
    void signed_in_as(std::string account_id, std::string token) {
        launcher.context().stores.auth->put(AccountSession{std::move(account_id), std::move(token)});
    }

    // service is declared before launcher, so it is built first when launcher's initializer passes
    // it to config_for; members are built in declaration order.
    AccountServiceDouble service;
    Launcher launcher{config_for(service)};
};

// ---- what reaches the service -------------------------------------------------------------------

TEST_F(AccountCommands, SignInSendsTrimmedNameUnchangedPasswordAndFreshSessionId) {
    // The token " tok " is stored with its blanks, while the user name, padded with an ideographic
    // space and a tab, is trimmed to "abc".
    service.answer("/auth/login",
                   {200, {}, R"({"success":true,"account":{"accountId":"acc-1"},"sessionToken":" tok ","message":"Welcome"})"});
    // A password of six spaces passes the sign-in length rule and is sent unchanged.
    EXPECT_EQ(launcher.call("authenticate", R"({"username":"\u3000 abc \t","password":"      "})"),
              R"(ok {"authenticated":true,"accountId":"acc-1","username":"abc","message":"Welcome"})");
    EXPECT_EQ(launcher.context().stores.auth->get(), (AccountSession{"acc-1", " tok "}));
    ASSERT_EQ(launcher.call("authenticate", R"({"username":"abc","password":"123456"})").substr(0, 2), "ok");

    auto requests = service.requests();
    ASSERT_EQ(requests.size(), 2u);
    std::vector<std::string> session_ids;
    for (const auto& request : requests) {
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.path, "/auth/login");
        EXPECT_EQ(request.header("Content-Type"), std::vector<std::string>{"application/json"});
        EXPECT_TRUE(request.header("X-Torvane-Account-Id").empty());
        EXPECT_TRUE(request.header("X-Torvane-Session-Token").empty());
        EXPECT_TRUE(request.header("Accept").empty());
        const json::Value body = parsed(request.body);
        std::vector<std::string> keys;
        for (const auto& [key, value] : body.items()) keys.push_back(key);
        // The key order is pinned: username, password, sessionId.
        EXPECT_EQ(keys, (std::vector<std::string>{"username", "password", "sessionId"}));
        EXPECT_EQ(body["username"], "abc");
        const std::string id = body["sessionId"].get<std::string>();
        // The id is 32 lowercase hex digits with no hyphens, with 4 as the 13th digit and 8, 9, a
        // or b as the 17th, the layout of a random UUID.
        EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}"))) << id;
        session_ids.push_back(id);
    }
    EXPECT_EQ(parsed(requests[0].body)["password"], "      ");
    EXPECT_EQ(requests[0].body.find(": "), std::string::npos);  // compact
    // Each sign-in draws a new id.
    EXPECT_NE(session_ids[0], session_ids[1]);
}

TEST_F(AccountCommands, BodiesCarryTrimmedAddressesAndUntouchedSecrets) {
    struct Case {
        std::string_view command;
        std::string_view args;
        std::string_view path;
        std::string_view body;
    };
    // Names and addresses lose leading and trailing blanks, including a no-break space and a
    // newline; passwords, codes and inner characters such as a second @ or a vertical tab are sent
    // as given.
    const Case cases[] = {
        {"register_account", R"({"username":" good_name ","email":"\u00a0a@b.c ","password":"  password123  "})",
         "/auth/register", R"({"username":"good_name","email":"a@b.c","password":"  password123  "})"},
        {"check_username_availability", R"({"username":" abc_1\n"})", "/auth/username-availability",
         R"({"username":"abc_1"})"},
        {"request_email_verification", R"({"email":" a@b@c.d "})", "/auth/email-verification/request",
         R"({"email":"a@b@c.d"})"},
        {"verify_email_code", R"({"email":" a@b.c","code":"000000"})", "/auth/email-verification/verify",
         R"({"email":"a@b.c","code":"000000"})"},
        {"request_password_reset", R"({"email":"a\u000bb@c.d"})", "/auth/password-reset/request",
         R"({"email":"a\u000bb@c.d"})"},
        {"verify_password_reset_code", R"({"email":"a@b.c ","code":"123456"})", "/auth/password-reset/code/verify",
         R"({"email":"a@b.c","code":"123456"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        const std::size_t before = service.requests().size();
        (void)launcher.call(c.command, c.args);
        auto requests = service.requests();
        ASSERT_EQ(requests.size(), before + 1);
        EXPECT_EQ(requests.back().path, c.path);
        EXPECT_EQ(requests.back().body, c.body);
        EXPECT_EQ(requests.back().header("Content-Type"), std::vector<std::string>{"application/json"});
        EXPECT_TRUE(requests.back().header("X-Torvane-Session-Token").empty());
    }
}

// ---- input rules: refused before anything is sent ----------------------------------------------

TEST_F(AccountCommands, InputRulesRefuseBeforeSending) {
    // Registration and the availability check use these stricter rules, while sign-in checks only
    // minimum lengths of 3 and 6.
    const std::string name_rule = error_text("validation", "Use 3–20 letters, digits, or underscores for the username.");
    const std::string email_rule = error_text("validation", "Enter a valid email address.");
    const std::string code_rule = error_text("validation", "Enter the complete six-digit code.");
    const std::string password_rule = error_text("validation", "Password must be 12–128 characters.");
    const std::string long_password = std::string(129, 'p');
    struct Case {
        std::string_view name;
        std::string_view command;
        std::string args;
        std::string answer;
    };
    // Fields are checked in order and the first failure wins: user name before password or
    // address, and address before password or code. Registration passwords of 11 and 129 bytes
    // fall outside 12 to 128. Completion without a stored pair reports the missing pair before the
    // too-short password.
    const Case cases[] = {
        {"two letters between blanks", "authenticate", R"({"username":" ab ","password":"secret1"})",
         error_text("validation", "Username must be at least 3 characters.")},
        {"user name checked before password", "authenticate", R"({"username":"ab","password":"12345"})",
         error_text("validation", "Username must be at least 3 characters.")},
        {"five-byte password", "authenticate", R"({"username":"abc","password":"12345"})",
         error_text("validation", "Password must be at least 6 characters.")},
        {"registration name before address", "register_account",
         R"({"username":"ab","email":"bad","password":"x"})", name_rule},
        {"registration address before password", "register_account",
         R"({"username":"good_name","email":"bad","password":"x"})", email_rule},
        {"registration 11-byte password", "register_account",
         R"({"username":"good_name","email":"a@b.c","password":"12345678901"})", password_rule},
        {"registration 129-byte password", "register_account",
         R"({"username":"good_name","email":"a@b.c","password":")" + long_password + "\"}", password_rule},
        {"username check two letters", "check_username_availability", R"({"username":"ab"})", name_rule},
        {"username check hyphen", "check_username_availability", R"({"username":"ab-cd"})", name_rule},
        {"username check inner blank", "check_username_availability", R"({"username":"ab cd"})", name_rule},
        {"username check non-ASCII", "check_username_availability", R"({"username":"abé"})", name_rule},
        {"username check 21 bytes", "check_username_availability", R"({"username":"aaaaaaaaaaaaaaaaaaaaa"})", name_rule},
        {"e-mail request without dot", "request_email_verification", R"({"email":"a@bc"})", email_rule},
        {"e-mail verify: address before code", "verify_email_code", R"({"email":"bad","code":"1"})", email_rule},
        {"e-mail verify: five digits", "verify_email_code", R"({"email":"a@b.c","code":"12345"})", code_rule},
        {"e-mail verify: blank before code", "verify_email_code", R"({"email":"a@b.c","code":" 12345"})", code_rule},
        {"reset request inner blank", "request_password_reset", R"({"email":"a b@c.d"})", email_rule},
        {"reset verify letter in code", "verify_password_reset_code", R"({"email":"a@b.c","code":"12345a"})", code_rule},
        {"completion without a verified pair, short password", "complete_password_reset_with_code",
         R"({"newPassword":"x"})",
         error_text("resetInvalidOrExpired", "Verify a new recovery code before choosing a password.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(launcher.call(c.command, c.args), c.answer);
    }
    // No rule case reached the service.
    EXPECT_TRUE(service.requests().empty());
}

// A missing field, or a number where text is needed, is refused by the command layer rather than
// answered with a validation error; nothing is sent and nothing is logged.
TEST_F(AccountCommands, MissingArgumentIsTheShellsRefusal) {
    EXPECT_EQ(launcher.call("authenticate", R"({"username":"abc"})").substr(0, 8), "refused ");
    EXPECT_EQ(launcher.call("verify_email_code", R"({"email":"a@b.c","code":5})").substr(0, 8), "refused ");
    EXPECT_TRUE(service.requests().empty());
    EXPECT_TRUE(launcher.log().lines().empty());
}

// Setting the variable, even to an empty value, makes every account command answer with a
// configuration error before sending anything.
TEST_F(AccountCommands, DevelopmentOverrideRefusesEveryAccountCall) {
    ::setenv("TORVANE_DEVELOPMENT_BACKEND_URL", "", 1);
    launcher.context().stores.recovery->put(RecoveryToken{kTokenId, SecretString(kToken64)});
    signed_in_as("acc-1", "tok");
    const std::string refused =
        error_text("configuration", "A local account service is allowed only in a Development debug build.");
    const std::pair<std::string_view, std::string_view> calls[] = {
        {"authenticate", R"({"username":"abc","password":"secret1"})"},
        {"logout", "{}"},
        {"register_account", R"({"username":"good_name","email":"a@b.c","password":"password1234"})"},
        {"check_username_availability", R"({"username":"abc"})"},
        {"request_email_verification", R"({"email":"a@b.c"})"},
        {"verify_email_code", R"({"email":"a@b.c","code":"123456"})"},
        {"request_password_reset", R"({"email":"a@b.c"})"},
        {"verify_password_reset_code", R"({"email":"a@b.c","code":"123456"})"},
        {"complete_password_reset_with_code", R"({"newPassword":"password1234"})"},
        {"complete_password_reset",
         R"({"resetLink":"https://torvane.invalid/reset-password?tokenId=01234567-89ab-4def-8bcd-ef0123456789&token=)"
         R"(cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc","newPassword":"password1234"})"},
    };
    for (const auto& [command, args] : calls) {
        SCOPED_TRACE(command);
        EXPECT_EQ(launcher.call(command, args), refused);
    }
    EXPECT_TRUE(service.requests().empty());
    // Logout still clears the local session even though its call was refused.
    EXPECT_FALSE(launcher.context().stores.auth->get());       // signed out all the same
    EXPECT_TRUE(launcher.context().stores.recovery->get());    // the pair is kept for another try
}

// ---- answers of the status-first endpoints ------------------------------------------------------

struct StatusFirstEndpoint {
    std::string_view command;
    std::string_view args;
    std::string_view path;
    std::string_view service;
    std::string_view refusal_kind;  // empty: the record is the reply whatever it says
    // success_reply is what the launcher passes on for success_body: only the expected keys, in a
    // fixed order, so register_account drops "extra" and puts success before message.
    std::string_view success_body;
    std::string_view success_reply;
};

const StatusFirstEndpoint kStatusFirst[] = {
    {"register_account", R"({"username":"good_name","email":"a@b.c","password":"password1234"})", "/auth/register",
     "Account service", "registrationRejected", R"({"message":"Created","success":true,"extra":1})",
     R"({"success":true,"message":"Created"})"},
    {"check_username_availability", R"({"username":"abc"})", "/auth/username-availability", "Username check", "",
     R"({"valid":true,"available":false,"message":"Taken"})", R"({"valid":true,"available":false,"message":"Taken"})"},
    {"request_email_verification", R"({"email":"a@b.c"})", "/auth/email-verification/request",
     "Email verification service", "verificationRejected", R"({"success":true,"message":"Sent"})",
     R"({"success":true,"message":"Sent"})"},
    {"request_password_reset", R"({"email":"a@b.c"})", "/auth/password-reset/request", "Password reset service",
     "resetRejected", R"({"success":true,"message":"Sent"})", R"({"success":true,"message":"Sent"})"},
};

// Retry-After is read as a count of seconds: 30, +5 and 0 are kept, an HTTP date or a value past
// 64 bits is dropped, and of two headers the first wins. A 503 keeps the retry time but is a
// service error. A stall before the headers is a network failure; once the headers have arrived, a
// stall, a cut body, extra JSON after the record or a missing message all count as invalid data.
TEST_F(AccountCommands, StatusFirstAnswers) {
    for (const auto& endpoint : kStatusFirst) {
        const std::string n(endpoint.service);
        const std::string unavailable = error_text("network", n + " is unavailable.");
        const std::string invalid = error_text("invalidResponse", n + " returned invalid data.");
        struct Case {
            std::string name;
            ScriptedAnswer answer;
            std::string expected;
        };
        std::vector<Case> cases = {
            {"success", {200, {}, std::string(endpoint.success_body)}, "ok " + std::string(endpoint.success_reply)},
            {"429 with Retry-After 30", {429, {{"Retry-After", "30"}}, "{}"}, error_text("rateLimited", kTooMany, 30)},
            {"429 without Retry-After", {429, {}, "{}"}, error_text("rateLimited", kTooMany)},
            {"429 with +5", {429, {{"Retry-After", "+5"}}, ""}, error_text("rateLimited", kTooMany, 5)},
            {"429 with 0", {429, {{"Retry-After", "0"}}, ""}, error_text("rateLimited", kTooMany, 0)},
            {"429 with an HTTP date", {429, {{"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"}}, ""},
             error_text("rateLimited", kTooMany)},
            {"429 past 64 bits", {429, {{"Retry-After", "18446744073709551616"}}, ""}, error_text("rateLimited", kTooMany)},
            {"429 with several Retry-After", {429, {{"Retry-After", "7"}, {"Retry-After", "9"}}, ""},
             error_text("rateLimited", kTooMany, 7)},
            {"503 with Retry-After 10", {503, {{"Retry-After", "10"}}, "{}"},
             error_text("service", n + " returned HTTP 503.", 10)},
            {"302 not followed", {302, {{"Location", service.origin() + "/elsewhere"}}, ""},
             error_text("service", n + " returned HTTP 302.")},
            {"record without message", {200, {}, R"({"success":true,"valid":true,"available":true})"}, invalid},
            {"record followed by a second value", {200, {}, std::string(endpoint.success_body) + " {}"}, invalid},
            {"not JSON", {200, {}, "<html></html>"}, invalid},
            {"stall before the headers", {200, {}, "", Stall::before_headers}, unavailable},
            {"stall in the body", {200, {}, std::string(endpoint.success_body), Stall::mid_body}, invalid},
            {"connection closed in the body", {200, {}, std::string(endpoint.success_body), Stall::cut_body}, invalid},
        };
        if (!endpoint.refusal_kind.empty())
            cases.push_back({"refused", {200, {}, R"({"success":false,"message":"No \u00e9"})"},
                             error_text(endpoint.refusal_kind, "No é")});
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(endpoint.command) + ": " + c.name);
            // Sets this case's answer for the endpoint's path before the call.
            service.answer(std::string(endpoint.path), c.answer);
            const std::size_t before = service.requests().size();
            EXPECT_EQ(launcher.call(endpoint.command, endpoint.args), c.expected);
            EXPECT_EQ(service.requests().size(), before + 1);  // one request, no retry, no redirect
        }
    }
}

// Nothing listens on the unused port, so the connection fails; each command names its own service
// in the message.
TEST_F(AccountCommands, UnreachableServiceIsUnavailable) {
    BuildConfig config = config_for(service);
    config.account_service = "https://127.0.0.1:" + std::to_string(unused_loopback_port());
    Launcher offline(config);
    EXPECT_EQ(offline.call("register_account", R"({"username":"good_name","email":"a@b.c","password":"password1234"})"),
              error_text("network", "Account service is unavailable."));
    EXPECT_EQ(offline.call("authenticate", R"({"username":"abc","password":"secret1"})"),
              error_text("network", "Authentication service is unavailable."));
}

// ---- sign-in answers ----------------------------------------------------------------------------

TEST_F(AccountCommands, SignInAnswers) {
    // An absent or null account and a blank or absent token count as incomplete data; an account
    // without an id, a null token or code, or a missing message counts as invalid data.
    const std::string invalid = error_text("invalidResponse", "Authentication service returned invalid data.");
    const std::string incomplete = error_text("invalidResponse", "Authentication service returned incomplete data.");
    struct Case {
        std::string_view name;
        ScriptedAnswer answer;
        std::string expected;
    };
    // The lowercase code email_verification_required maps to emailVerificationRequired, while the
    // same code in capitals, or a refusal with no code and an empty message, is
    // invalidCredentials. Unlike the status-first endpoints, a 429 here is a plain service error.
    const Case cases[] = {
        {"extra keys accepted",
         {200, {}, R"({"success":true,"account":{"accountId":"a-9","x":1},"sessionToken":"t","message":"Hi","y":[]})"},
         R"(ok {"authenticated":true,"accountId":"a-9","username":"abc","message":"Hi"})"},
        {"e-mail not verified",
         {200, {}, R"({"success":false,"code":"email_verification_required","message":"Verify first"})"},
         error_text("emailVerificationRequired", "Verify first")},
        {"refused with empty message and no code", {200, {}, R"({"success":false,"message":""})"},
         error_text("invalidCredentials", "")},
        {"code in capitals", {200, {}, R"({"success":false,"code":"EMAIL_VERIFICATION_REQUIRED","message":"M"})"},
         error_text("invalidCredentials", "M")},
        {"no account", {200, {}, R"({"success":true,"sessionToken":"t","message":"M"})"}, incomplete},
        {"null account", {200, {}, R"({"success":true,"account":null,"sessionToken":"t","message":"M"})"}, incomplete},
        {"blank token", {200, {}, R"({"success":true,"account":{"accountId":"a"},"sessionToken":" \t","message":"M"})"},
         incomplete},
        {"no token", {200, {}, R"({"success":true,"account":{"accountId":"a"},"message":"M"})"}, incomplete},
        {"account without id", {200, {}, R"({"success":true,"account":{},"sessionToken":"t","message":"M"})"}, invalid},
        {"no message", {200, {}, R"({"success":true,"account":{"accountId":"a"},"sessionToken":"t"})"}, invalid},
        {"null token", {200, {}, R"({"success":true,"account":{"accountId":"a"},"sessionToken":null,"message":"M"})"},
         invalid},
        {"null code", {200, {}, R"({"success":false,"code":null,"message":"M"})"}, invalid},
        {"429 is a plain status", {429, {{"Retry-After", "10"}}, "{}"},
         error_text("service", "Authentication service returned HTTP 429.")},
        {"500", {500, {}, "{}"}, error_text("service", "Authentication service returned HTTP 500.")},
        {"302 not followed", {302, {{"Location", "/elsewhere"}}, ""},
         error_text("service", "Authentication service returned HTTP 302.")},
        {"record and a second value",
         {200, {}, R"({"success":false,"message":"M"}{"success":false,"message":"M"})"}, invalid},
        {"stall before the headers", {200, {}, "", Stall::before_headers},
         error_text("network", "Authentication service is unavailable.")},
        {"stall in the body", {200, {}, R"({"success":false,"message":"M"})", Stall::mid_body}, invalid},
        // Readable but past the 1 MiB that any answer record may take.
        {"body past the size cap", {200, {}, R"({"success":false,"message":"M"})" + std::string(1 << 20, ' ')}, invalid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a known session, and an error must leave it in place rather than
        // clearing or replacing it.
        signed_in_as("before", "before-token");
        service.answer("/auth/login", c.answer);
        const std::string answer = launcher.call("authenticate", R"({"username":" abc ","password":"secret1"})");
        EXPECT_EQ(answer, c.expected);
        if (answer.starts_with("error")) {
            EXPECT_EQ(launcher.context().stores.auth->get(), (AccountSession{"before", "before-token"}));
        }
    }
}

// The log holds only the event and the kind, never the service's message; a valid:false
// availability answer is an ok reply and is not logged.
TEST_F(AccountCommands, FailuresAreLoggedByKindOnly) {
    service.answer("/auth/login", {200, {}, R"({"success":false,"message":"secret reason"})"});
    service.answer("/auth/username-availability", {200, {}, R"({"valid":false,"available":false,"message":"No"})"});
    (void)launcher.call("authenticate", R"({"username":"abc","password":"secret1"})");
    EXPECT_EQ(launcher.call("check_username_availability", R"({"username":"abc"})"),
              R"(ok {"valid":false,"available":false,"message":"No"})");
    EXPECT_EQ(launcher.log().lines(), std::vector<std::string>{"auth.authenticate.failed invalidCredentials"});
}

// ---- sign-out -----------------------------------------------------------------------------------

constexpr std::string_view kSignedOut = R"(ok {"authenticated":false,"accountId":"","username":"","message":"Signed out."})";

// With no stored session, logout answers at once without a request.
TEST_F(AccountCommands, SignOutWithNobodySignedInSendsNothing) {
    EXPECT_EQ(launcher.call("logout"), kSignedOut);
    EXPECT_TRUE(service.requests().empty());
}

// The answer to logout does not matter: success, a 500 with a non-JSON body and a stall all end
// signed out.
TEST_F(AccountCommands, SignOutSendsTheSessionHeadersAndIgnoresTheAnswer) {
    struct Case {
        std::string_view name;
        ScriptedAnswer answer;
    };
    const Case cases[] = {
        {"success", {200, {}, "{}"}},
        {"error status", {500, {}, "not json"}},
        {"stall before the headers", {200, {}, "", Stall::before_headers}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service.answer("/auth/logout", c.answer);
        signed_in_as("acc-7", "tok \"7\"");
        const std::size_t before = service.requests().size();
        EXPECT_EQ(launcher.call("logout"), kSignedOut);
        EXPECT_FALSE(launcher.context().stores.auth->get());
        auto requests = service.requests();
        ASSERT_EQ(requests.size(), before + 1);
        const auto& sent = requests.back();
        EXPECT_EQ(sent.path, "/auth/logout");
        EXPECT_EQ(sent.header("X-Torvane-Account-Id"), std::vector<std::string>{"acc-7"});
        // The header carries the token raw, quotes included, while the body escapes them.
        EXPECT_EQ(sent.header("X-Torvane-Session-Token"), std::vector<std::string>{"tok \"7\""});
        EXPECT_EQ(sent.header("Content-Type"), std::vector<std::string>{"application/json"});
        EXPECT_EQ(sent.body, R"({"accountId":"acc-7","sessionToken":"tok \"7\""})");
    }
}

TEST_F(AccountCommands, SignOutWhileUnreachableOrWithAnUnsendableTokenStillSignsOut) {
    // A token containing CR LF cannot go into a header, so no request is sent, yet the session is
    // still cleared.
    signed_in_as("acc-1", "bad\r\nX-Injected: 1");
    EXPECT_EQ(launcher.call("logout"), kSignedOut);
    EXPECT_TRUE(service.requests().empty());

    BuildConfig config = config_for(service);
    config.account_service = "https://127.0.0.1:" + std::to_string(unused_loopback_port());
    // An unreachable service ends the same way: signed out locally.
    Launcher offline(config);
    offline.context().stores.auth->put(AccountSession{"acc-1", "tok"});
    EXPECT_EQ(offline.call("logout"), kSignedOut);
    EXPECT_FALSE(offline.context().stores.auth->get());
}

// ---- body-first endpoints -----------------------------------------------------------------------

struct BodyFirstEndpoint {
    std::string_view command;
    std::string_view args;
    std::string_view path;
    std::string_view service;
    std::string_view refusal_kind;
    // success_body is a std::string because one row builds it at run time from the pair.
    std::string success_body;
    std::string_view success_reply;
};

TEST_F(AccountCommands, BodyFirstAnswers) {
    // This fragment completes the success body of verify_password_reset_code; the pair, like
    // verify_email_code's token "t", is left out of the replies.
    const std::string pair = R"(,"tokenId":")" + kTokenId + R"(","token":")" + kToken64 + "\"";
    const BodyFirstEndpoint endpoints[] = {
        {"verify_email_code", R"({"email":"a@b.c","code":"123456"})", "/auth/email-verification/verify",
         "Email verification service", "verificationInvalidOrExpired",
         R"({"success":true,"code":"verified","message":"Done","token":"t"})",
         R"({"success":true,"code":"verified","message":"Done"})"},
        {"verify_password_reset_code", R"({"email":"a@b.c","code":"123456"})", "/auth/password-reset/code/verify",
         "Password reset service", "resetInvalidOrExpired", R"({"success":true,"code":"ok","message":"Go")" + pair + "}",
         R"({"success":true,"code":"ok","message":"Go"})"},
        {"complete_password_reset_with_code", R"({"newPassword":"password1234"})", "/auth/password-reset/complete",
         "Password reset service", "resetInvalid", R"({"success":true,"code":"done","message":"Changed"})",
         R"({"success":true,"code":"done","message":"Changed"})"},
    };
    for (const auto& endpoint : endpoints) {
        const std::string n(endpoint.service);
        const std::string invalid = error_text("invalidResponse", n + " returned invalid data.");
        const std::string record = R"({"success":false,"code":"x","message":"Slow down"})";
        struct Case {
            std::string name;
            ScriptedAnswer answer;
            std::string expected;
        };
        // A 429 with a record is rateLimited, with the record's message and the Retry-After value;
        // a 429 page is invalid data; a 400 with a record maps to the refusal kind and drops
        // Retry-After. An empty code passes, but a missing one does not.
        const Case cases[] = {
            {"success", {200, {}, endpoint.success_body}, "ok " + std::string(endpoint.success_reply)},
            {"429 record with Retry-After 60", {429, {{"Retry-After", "60"}}, record},
             error_text("rateLimited", "Slow down", 60)},
            {"429 record without Retry-After", {429, {}, record}, error_text("rateLimited", "Slow down")},
            {"429 HTML page", {429, {{"Retry-After", "60"}}, "<html>busy</html>"}, invalid},
            {"400 record keeps no retry time", {400, {{"Retry-After", "60"}}, record},
             error_text(endpoint.refusal_kind, "Slow down")},
            {"200 refused", {200, {}, R"({"success":false,"code":"","message":""})"}, error_text(endpoint.refusal_kind, "")},
            {"200 without code", {200, {}, R"({"success":true,"message":"M"})"}, invalid},
            {"stall before the headers", {200, {}, "", Stall::before_headers}, error_text("network", n + " is unavailable.")},
            {"stall in the body", {200, {}, endpoint.success_body, Stall::mid_body}, invalid},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(endpoint.command) + ": " + c.name);
            // A successful completion forgets the pair, so it is put back before every case to
            // keep completion from refusing locally.
            launcher.context().stores.recovery->put(RecoveryToken{kTokenId, SecretString(kToken64)});
            service.answer(std::string(endpoint.path), c.answer);
            EXPECT_EQ(launcher.call(endpoint.command, endpoint.args), c.expected);
        }
    }
}

// ---- password recovery with a code --------------------------------------------------------------

TEST_F(AccountCommands, VerifiedPairIsKeptSentBackAndForgottenAfterSuccess) {
    service.answer("/auth/password-reset/code/verify",
                   {200, {}, R"({"success":true,"code":"ok","message":"Go","tokenId":")" + kTokenId +
                                 R"(","token":")" + kToken64 + "\"}"});
    ASSERT_EQ(launcher.call("verify_password_reset_code", R"({"email":"a@b.c","code":"123456"})"),
              R"(ok {"success":true,"code":"ok","message":"Go"})");
    // The pair is stored with the braced id as received.
    auto held = launcher.context().stores.recovery->get();
    ASSERT_TRUE(held);
    EXPECT_EQ(held->token_id, kTokenId);
    EXPECT_EQ(held->token.view(), kToken64);

    service.answer("/auth/password-reset/complete",
                   {200, {}, R"({"success":false,"code":"token_already_consumed","message":"Used"})"});
    // A refused completion keeps the pair for another try.
    EXPECT_EQ(launcher.call("complete_password_reset_with_code", R"({"newPassword":"password1234"})"),
              error_text("resetUsed", "Used"));
    EXPECT_TRUE(launcher.context().stores.recovery->get());

    service.answer("/auth/password-reset/complete", {200, {}, R"({"success":true,"code":"done","message":"Changed"})"});
    // The new password is sent with its blanks, and after success the pair is forgotten.
    EXPECT_EQ(launcher.call("complete_password_reset_with_code", R"({"newPassword":" password1234 "})"),
              R"(ok {"success":true,"code":"done","message":"Changed"})");
    EXPECT_FALSE(launcher.context().stores.recovery->get());

    auto requests = service.requests();
    ASSERT_EQ(requests.size(), 3u);
    // Both completions send the stored pair first, then newPassword.
    EXPECT_EQ(requests[1].body, R"({"tokenId":")" + kTokenId + R"(","token":")" + kToken64 +
                                    R"(","newPassword":"password1234"})");
    EXPECT_EQ(requests[2].body, R"({"tokenId":")" + kTokenId + R"(","token":")" + kToken64 +
                                    R"(","newPassword":" password1234 "})");

    // Without a pair the call is refused locally, so the count stays at three.
    EXPECT_EQ(launcher.call("complete_password_reset_with_code", R"({"newPassword":"password1234"})"),
              error_text("resetInvalidOrExpired", "Verify a new recovery code before choosing a password."));
    EXPECT_EQ(service.requests().size(), 3u);
}

TEST_F(AccountCommands, VerificationWithoutAUsablePairKeepsTheOldOne) {
    const std::string invalid = error_text("invalidResponse", "Password reset service returned invalid data.");
    // The old pair is put in directly before each case, so its undashed id never goes through the
    // verification rules.
    const std::string old_id = "0123456789abcdef0123456789abcdef";
    struct Case {
        std::string_view name;
        std::string pair;
    };
    // Each variant lacks a usable pair: a missing or null id, an id that is no UUID, a missing
    // token, a token one character short or long, or a number. All count as invalid data, and the
    // old pair stays.
    const Case cases[] = {
        {"no tokenId", R"("token":")" + kToken64 + "\""},
        {"null tokenId", R"("tokenId":null,"token":")" + kToken64 + "\""},
        {"tokenId not a UUID", R"("tokenId":"not-a-uuid","token":")" + kToken64 + "\""},
        {"no token", R"("tokenId":")" + kTokenId + "\""},
        {"63-character token", R"("tokenId":")" + kTokenId + R"(","token":")" + kToken64.substr(1) + "\""},
        {"65-character token", R"("tokenId":")" + kTokenId + R"(","token":")" + kToken64 + "a\""},
        {"numeric token", R"("tokenId":")" + kTokenId + R"(","token":5)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        launcher.context().stores.recovery->put(RecoveryToken{old_id, SecretString(std::string(64, '0'))});
        service.answer("/auth/password-reset/code/verify",
                       {200, {}, R"({"success":true,"code":"ok","message":"Go",)" + c.pair + "}"});
        EXPECT_EQ(launcher.call("verify_password_reset_code", R"({"email":"a@b.c","code":"123456"})"), invalid);
        EXPECT_EQ(launcher.context().stores.recovery->get()->token_id, old_id);
    }
}

TEST_F(AccountCommands, CompletionRefusalKindsFollowTheCode) {
    struct Case {
        std::string_view name;
        ScriptedAnswer answer;
        std::string expected;
    };
    // The code decides the kind whatever the status: invalid_password is validation,
    // invalid_or_expired_token is resetInvalidOrExpired, token_already_consumed is resetUsed, and
    // an empty code, even with success true on a 500, is resetInvalid. A page body is invalid
    // data, and a 429 keeps its retry time.
    const Case cases[] = {
        {"invalid password", {200, {}, R"({"success":false,"code":"invalid_password","message":"Weak"})"},
         error_text("validation", "Weak")},
        {"expired token", {400, {}, R"({"success":false,"code":"invalid_or_expired_token","message":"Old"})"},
         error_text("resetInvalidOrExpired", "Old")},
        {"used token", {409, {}, R"({"success":false,"code":"token_already_consumed","message":"Used"})"},
         error_text("resetUsed", "Used")},
        {"500 with an empty code", {500, {}, R"({"success":true,"code":"","message":"Oops"})"},
         error_text("resetInvalid", "Oops")},
        {"500 with a page", {500, {}, "<html/>"},
         error_text("invalidResponse", "Password reset service returned invalid data.")},
        {"429 with Retry-After 30", {429, {{"Retry-After", "30"}}, R"({"success":false,"code":"","message":"Wait"})"},
         error_text("rateLimited", "Wait", 30)},
    };
    // The pair is put in once: none of these answers succeeds, so it survives every case.
    launcher.context().stores.recovery->put(RecoveryToken{kTokenId, SecretString(kToken64)});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service.answer("/auth/password-reset/complete", c.answer);
        EXPECT_EQ(launcher.call("complete_password_reset_with_code", R"({"newPassword":"password1234"})"), c.expected);
        EXPECT_TRUE(launcher.context().stores.recovery->get());  // kept for another try
    }
    // With a pair held, the password length rule applies locally.
    EXPECT_EQ(launcher.call("complete_password_reset_with_code", R"({"newPassword":"short"})"),
              error_text("validation", "Password must be 12–128 characters."));
}

// Same setup as AccountCommands but without the override cleanup, since these tests never set it.
class ResetLinkCommand : public ::testing::Test {
protected:
    AccountServiceDouble service;
    Launcher launcher{config_for(service)};
};

TEST_F(ResetLinkCommand, SendsThePairTheLinkNamesAndRefusesOtherLinksBeforeSending) {
    service.answer("/auth/password-reset/complete", {200, {}, R"({"success":true,"code":"done","message":"Changed"})"});
    // The link's tokenId is a hyphenated UUID without braces, and the token is 64 'c' characters.
    const std::string pair = "tokenId=01234567-89ab-4def-8bcd-ef0123456789&token=" + std::string(64, 'c');
    // The link is trimmed of a leading no-break space and a trailing blank before it is read, and
    // the pair it names is sent as written.
    EXPECT_EQ(launcher.call("complete_password_reset",
                            R"({"resetLink":"\u00a0 https://torvane.invalid/reset-password?)" + pair +
                                R"( ","newPassword":"password1234"})"),
              R"(ok {"success":true,"code":"done","message":"Changed"})");
    auto requests = service.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/auth/password-reset/complete");
    EXPECT_EQ(parsed(requests[0].body)["tokenId"], "01234567-89ab-4def-8bcd-ef0123456789");

    // An http link is refused as not a Torvane link, and an empty one asks for the complete link;
    // neither sends a request.
    EXPECT_EQ(launcher.call("complete_password_reset",
                            R"({"resetLink":"http://torvane.invalid/reset-password?)" + pair +
                                R"(","newPassword":"password1234"})"),
              error_text("validation", "This is not a valid Torvane reset link."));
    EXPECT_EQ(launcher.call("complete_password_reset", R"({"resetLink":"","newPassword":"password1234"})"),
              error_text("validation", "Paste the complete reset link from your email."));
    EXPECT_EQ(service.requests().size(), 1u);
    // Leaving out resetLink draws the command layer's refusal.
    EXPECT_EQ(launcher.call("complete_password_reset", R"({"newPassword":"password1234"})").substr(0, 7), "refused");
}

}  // namespace
}  // namespace torvane::testing
