// The demo account service, run as the real program and spoken to over HTTPS with the launcher's own
// account client, so its wire format is the one the launcher reads.
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "auth/account_requests.hpp"
#include "auth/account_service_double.hpp"
#include "auth/launch_ticket.hpp"
#include "support/child_process.hpp"
#include "support/poll.hpp"
#include "support/temp_folder.hpp"

namespace torvane::testing {
namespace {

// The user name passed to the service and the password written to its password file; later tests
// compare the service's answers against them.
constexpr std::string_view kUsername = "demo_player";
constexpr std::string_view kPassword = "correct horse 7";

// Each test starts its own demo service in a fresh temporary folder. It reaches the service
// through the launcher's account client, with a config and session store that live only for that
// test.
class DemoAccounts : public ::testing::Test {
protected:
    void SetUp() override {
        // A proxy named in the environment must not stand between the test and the loopback service.
        ::setenv("NO_PROXY", "127.0.0.1", 1);
        ::setenv("no_proxy", "127.0.0.1", 1);
        // An editor's line end at the close is not part of the password.
        write_text(folder_ / "password.txt", std::string(kPassword) + "\n");
        // The port file lives in a run subfolder, which is created here before the program starts.
        std::filesystem::create_directories(port_file().parent_path());
        program_ = start({"--username", std::string(kUsername)});
        // A failed ASSERT in SetUp ends SetUp, and gtest then skips the test body; the service log
        // is printed to show why the service did not come up.
        ASSERT_TRUE(port_file_written()) << log();
        // The address uses the port the service reported, and the client is given the shared test
        // CA file.
        config_.account_service = "https://127.0.0.1:" + port_text();
        config_.test_ca_file = TestCertificates::shared().ca_file;
        config_.account_time_limit = std::chrono::milliseconds(5000);
    }

    // Starts the demo program with the shared test certificate and key, the port file and the
    // password file, plus the extra arguments. Its output goes to service.log, which log() reads.
    std::unique_ptr<Child> start(std::vector<std::string> extra) {
        const auto& certificates = TestCertificates::shared();
        std::vector<std::string> arguments{"--cert", certificates.certificate_file, "--key", certificates.key_file,
                                           "--port-file", port_file().string(), "--password-file",
                                           (folder_ / "password.txt").string()};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return start_program(TORVANE_DEMO_ACCOUNTS_PATH, arguments, std::vector<std::string>{},
                             folder_ / "service.log");
    }

    std::filesystem::path port_file() const { return folder_ / "run" / "accounts.port"; }
    // Whether the service wrote its port file within a generous bound: it does so once it listens.
    [[nodiscard]] bool port_file_written() const {
        return eventually([&] { return std::filesystem::exists(port_file()); }, std::chrono::seconds(20));
    }
    std::string port_text() const {
        std::string text = read_text(port_file());
        // The service ends the file with one line end, which is dropped here to leave just the
        // digits.
        if (text.ends_with('\n')) text.pop_back();
        return text;
    }
    std::string log() const { return read_text(folder_ / "service.log"); }

    // Signs in through the launcher's client; on success the session is kept in store_, which
    // signed_in_session, ticket requests and logout then read.
    Result<json::Value> sign_in(std::string_view username, std::string_view password) {
        return auth::authenticate(config_, store_, username, SecretString(password));
    }
    Result<SecretString> ticket(const AccountSession& session) {
        // Asks for a launch ticket for the given session, passing a fixed 32-character hex string.
        return auth::request_launch_ticket(config_, store_, session, "5f2b9c4e8d1a4e7f9a3b6c2d1e0f4a5b");
    }
    // Uses EXPECT rather than ASSERT so it can return a value. On failure it returns an empty
    // AccountSession, and the caller's later checks fail.
    AccountSession signed_in_session() {
        EXPECT_TRUE(sign_in(kUsername, kPassword).has_value());
        auto session = store_.get();
        EXPECT_TRUE(session.has_value());
        return session.value_or(AccountSession{});
    }

    // Members are destroyed in reverse order, so program_ goes before folder_, whose files the
    // program uses.
    TempFolder folder_;
    std::unique_ptr<Child> program_;
    BuildConfig config_;
    AuthStore store_;
};

TEST_F(DemoAccounts, WritesOnlyThePortItListensOnToThePortFile) {
    const std::string port = port_text();
    ASSERT_FALSE(port.empty());
    // The file holds only decimal digits and a single line end.
    EXPECT_EQ(port.find_first_not_of("0123456789"), std::string::npos) << port;
    EXPECT_EQ(read_text(port_file()), port + "\n");
    // The temporary file the number was written through is gone.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(port_file().parent_path()),
                            std::filesystem::directory_iterator()),
              1);
}

TEST_F(DemoAccounts, SignsInTheDemoAccountWithItsPassword) {
    // Blanks around the user name are trimmed before the check, so this signs in the demo account;
    // the password must match exactly.
    auto reply = sign_in("  demo_player ", kPassword);
    ASSERT_TRUE(reply.has_value()) << reply.error().message;
    EXPECT_EQ((*reply)["authenticated"], true);
    EXPECT_EQ((*reply)["username"], kUsername);
    EXPECT_EQ((*reply)["message"], "Signed in to the demo account.");
    auto session = store_.get();
    ASSERT_TRUE(session.has_value());
    EXPECT_EQ((*reply)["accountId"], session->account_id);
    // The reply's accountId matches the stored session, and the stored token is 64 characters
    // long.
    EXPECT_EQ(session->session_token.size(), 64u);

    // Each sign-in is a new session.
    ASSERT_TRUE(sign_in(kUsername, kPassword).has_value());
    // A second sign-in replaces the stored session: the same account, but a new token.
    EXPECT_EQ(store_.get()->account_id, session->account_id);
    EXPECT_NE(store_.get()->session_token, session->session_token);
}

TEST_F(DemoAccounts, RefusesWrongCredentialsAsTheLauncherExpects) {
    struct Case {
        std::string_view name;
        std::string_view username;
        std::string_view password;
    };
    // Each row gets the same invalidCredentials error, including a password with the file's line
    // end still on it and a user name differing only in case. No session is stored for any of
    // them.
    constexpr Case kCases[] = {
        {"wrong password", kUsername, "correct horse 8"},
        {"password with the line end", kUsername, "correct horse 7\n"},
        {"password prefix", kUsername, "correct horse"},
        {"other user", "demo_player2", kPassword},
        {"user name in other letter case", "Demo_Player", kPassword},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        auto reply = sign_in(c.username, c.password);
        ASSERT_FALSE(reply.has_value());
        EXPECT_EQ(reply.error().kind, ErrorKind::invalidCredentials);
        EXPECT_EQ(reply.error().message, "Incorrect username or password.");
        EXPECT_FALSE(store_.get().has_value());
    }
}

TEST_F(DemoAccounts, GivesAFreshTicketOnlyForALiveSession) {
    // Two requests on one session each give a new 64-character ticket.
    const AccountSession session = signed_in_session();
    auto first = ticket(session);
    auto second = ticket(session);
    ASSERT_TRUE(first.has_value()) << first.error().message;
    ASSERT_TRUE(second.has_value()) << second.error().message;
    EXPECT_EQ(first->size(), 64u);
    EXPECT_NE(first->view(), second->view());

    struct Case {
        std::string_view name;
        AccountSession session;
    };
    // A real account id with a made-up token, a real token with another account id, and an empty
    // session are all answered as an expired session.
    const Case cases[] = {
        {"made-up token", {session.account_id, std::string(64, 'a')}},
        {"other account id", {"0123456789abcdef0123456789abcdef", session.session_token}},
        {"empty session", {"", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto refused = ticket(c.session);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().kind, ErrorKind::authenticationExpired);
        EXPECT_EQ(refused.error().message, "Your session expired. Sign in again.");
    }
    // A refused made-up session leaves the live one alone.
    EXPECT_TRUE(ticket(session).has_value());
}

TEST_F(DemoAccounts, SignOutEndsTheSession) {
    const AccountSession session = signed_in_session();
    auto reply = auth::logout(config_, store_);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ((*reply)["message"], "Signed out.");

    auto refused = ticket(session);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, ErrorKind::authenticationExpired);
    // Signing in again gives a session that works.
    EXPECT_TRUE(ticket(signed_in_session()).has_value());
}

// Each endpoint other than sign-in, tickets and sign-out refuses with its own error kind and a
// message saying it is not in the demo.
TEST_F(DemoAccounts, OtherAccountEndpointsSayTheyAreNotInTheDemo) {
    const SecretString new_password("a long new password");
    const SecretString code("123456");
    // Passed only because the reset-code call takes a RecoveryStore.
    RecoveryStore recovery;
    struct Case {
        std::string_view name;
        std::function<Result<json::Value>()> call;
        ErrorKind kind;
        std::string_view message;
    };
    const Case cases[] = {
        {"registration", [&] { return auth::register_account(config_, "new_player", "a@example.org", new_password); },
         ErrorKind::registrationRejected, "Registration is not available in the demo."},
        {"e-mail verification request", [&] { return auth::request_email_verification(config_, "a@example.org"); },
         ErrorKind::verificationRejected, "Email verification is not available in the demo."},
        {"e-mail code", [&] { return auth::verify_email_code(config_, "a@example.org", code); },
         ErrorKind::verificationInvalidOrExpired, "Email verification is not available in the demo."},
        {"reset request", [&] { return auth::request_password_reset(config_, "a@example.org"); },
         ErrorKind::resetRejected, "Password reset is not available in the demo."},
        {"reset code", [&] { return auth::verify_password_reset_code(config_, recovery, "a@example.org", code); },
         ErrorKind::resetInvalidOrExpired, "Password reset is not available in the demo."},
        {"reset completion",
         [&] {
             return auth::complete_password_reset_request(config_, "0123456789abcdef0123456789abcdef",
                                                          SecretString(std::string(64, 'b')), new_password);
         },
         ErrorKind::resetInvalid, "Password reset is not available in the demo."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto reply = c.call();
        ASSERT_FALSE(reply.has_value());
        EXPECT_EQ(reply.error().kind, c.kind);
        EXPECT_EQ(reply.error().message, c.message);
    }

    // The username check succeeds as a call and answers with valid and available both false,
    // rather than with an error.
    auto availability = auth::check_username_availability(config_, "new_player");
    ASSERT_TRUE(availability.has_value()) << availability.error().message;
    EXPECT_EQ(*availability, json::Value::parse(R"({"valid":false,"available":false,
        "message":"Username checks are not available in the demo."})"));
}

// Runs a successful sign-in, a ticket request and a failed sign-in. It then stops the service so
// the log is read after the program has ended.
TEST_F(DemoAccounts, LogsOneLinePerRequestWithoutSecrets) {
    const AccountSession session = signed_in_session();
    auto issued = ticket(session);
    ASSERT_TRUE(issued.has_value());
    (void)sign_in(kUsername, "wrong password");
    ASSERT_EQ(program_->stop(SIGTERM), 0);

    const std::string text = log();
    // Requests are logged as method, path and status, one line each. Neither password, the session
    // token nor the ticket appears anywhere in the log.
    EXPECT_NE(text.find("POST /auth/login 200\n"), std::string::npos) << text;
    EXPECT_NE(text.find("POST /auth/launch-ticket 200\n"), std::string::npos) << text;
    EXPECT_EQ(text.find(kPassword), std::string::npos) << text;
    EXPECT_EQ(text.find("wrong password"), std::string::npos) << text;
    EXPECT_EQ(text.find(session.session_token), std::string::npos) << text;
    EXPECT_EQ(text.find(issued->view()), std::string::npos) << text;
}

TEST_F(DemoAccounts, StopSignalsEndItWithCodeZero) {
    // The first pass stops the program SetUp started. It is then reset, so the second pass starts
    // a new one.
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        if (!program_) program_ = start({"--username", std::string(kUsername)});
        ASSERT_TRUE(port_file_written());
        EXPECT_EQ(program_->stop(signal), 0) << log();
        // A clean stop removes the port file the service wrote.
        EXPECT_FALSE(std::filesystem::exists(port_file()));
        program_.reset();
    }
}

TEST_F(DemoAccounts, RefusesAnAccountTheLauncherCouldNeverSignIn) {
    // The fixture's service is stopped first, so its port file is gone before each failing start
    // is checked.
    ASSERT_EQ(program_->stop(SIGTERM), 0);
    struct Case {
        std::string_view name;
        std::string username;
        std::string password;
    };
    // Each row breaks one rule the service checks at start: a two-byte user name, a user name
    // ending in a blank that trimmed sign-in input could never match, or a password of five bytes
    // once its line end is dropped.
    const Case cases[] = {
        {"two-byte user name", "ab", std::string(kPassword)},
        {"user name with a blank at the end", "demo_player ", std::string(kPassword)},
        {"five-byte password", std::string(kUsername), "12345\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_text(folder_ / "password.txt", c.password);
        // A refused account ends the program with exit code 2 before any port file is written.
        EXPECT_EQ(start({"--username", c.username})->wait_for_exit(), 2);
        EXPECT_FALSE(std::filesystem::exists(port_file()));
    }
}

}  // namespace
}  // namespace torvane::testing
