/*
 * Runs the real torvane-cli against an AccountServiceDouble, which only a test build can be
 * pointed at through the TORVANE_TEST_ACCOUNT_SERVICE and TORVANE_TEST_CA_FILE variables. run_cli
 * joins the lines with '\n', runs the binary, requires exit code 0 and strict-parses every output
 * line. The test then checks both the driver's answers and the requests the double recorded.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "auth/account_service_double.hpp"
#include "core/strict_json.hpp"
#include "support/run_binary.hpp"

namespace torvane::testing {
namespace {

#ifdef TORVANE_TEST_BUILD
std::vector<json::Value> run_cli(const std::string& folder, const std::vector<std::string>& lines,
                                 const std::vector<std::string>& environment) {
    std::string input;
    for (const auto& line : lines) input += line + '\n';
    const auto run = run_binary(folder, "torvane-cli", input, environment);
    EXPECT_EQ(run.exit_code, 0);
    std::vector<json::Value> answers;
    std::istringstream out(run.out);
    // getline also yields a last line with no '\n', and value() fails the test on any line that is
    // not strict JSON instead of skipping it.
    for (std::string line; std::getline(out, line);) answers.push_back(json::parse_strict(line).value());
    return answers;
}
#endif

TEST(TorvaneCli, SignInSignOutAndSignInAgainAgainstTheDouble) {
#ifndef TORVANE_TEST_BUILD
    GTEST_SKIP() << "only a test build of torvane-cli can be pointed at the double";
#else
    AccountServiceDouble service;
    service.answer("/auth/login",
                   {200, {}, R"({"success":true,"account":{"accountId":"acc-42"},"sessionToken":"tok-42","message":"Welcome"})"});
    service.answer("/auth/logout", {204, {}, ""});

    // mkdtemp replaces the six X in place, so the string must stay writable; the new folder serves
    // as both working folder and XDG_DATA_HOME.
    std::string folder = TestCertificates::shared().folder + "/cli-XXXXXX";
    ASSERT_NE(::mkdtemp(folder.data()), nullptr);
    const std::vector<std::string> environment = {"XDG_DATA_HOME=" + folder,
                                                  "TORVANE_TEST_ACCOUNT_SERVICE=" + service.origin(),
                                                  "TORVANE_TEST_CA_FILE=" + TestCertificates::shared().ca_file};

    const std::string sign_in = R"({"command":"authenticate","args":{"username":" player_1 ","password":"hunter22"}})";
    const std::string wait = R"({"await":"replies"})";
    // Six lines but three answers: each await adds no line, and each of the three commands gets
    // one reply.
    auto answers = run_cli(folder, {sign_in, wait, R"({"command":"logout"})", wait, sign_in, wait}, environment);

    ASSERT_EQ(answers.size(), 3u);
    // The name is sent with blanks and answered trimmed; accountId and message come from the
    // scripted login answer.
    const std::string signed_in = R"({"reply":"authenticate","ok":true,"value":{"authenticated":true,)"
                                  R"("accountId":"acc-42","username":"player_1","message":"Welcome"}})";
    EXPECT_EQ(json::dump_compact(answers[0]), signed_in);
    EXPECT_EQ(json::dump_compact(answers[1]), R"({"reply":"logout","ok":true,"value":{"authenticated":false,)"
                                              R"("accountId":"","username":"","message":"Signed out."}})");
    EXPECT_EQ(json::dump_compact(answers[2]), signed_in);

    auto requests = service.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].path, "/auth/login");
    EXPECT_EQ(requests[1].path, "/auth/logout");
    // Logout carries the session from the first sign-in in both headers and a compact body, while
    // the first login sent no session header.
    EXPECT_EQ(requests[1].header("X-Torvane-Account-Id"), std::vector<std::string>{"acc-42"});
    EXPECT_EQ(requests[1].header("X-Torvane-Session-Token"), std::vector<std::string>{"tok-42"});
    EXPECT_EQ(requests[1].body, R"({"accountId":"acc-42","sessionToken":"tok-42"})");
    EXPECT_EQ(requests[2].path, "/auth/login");
    EXPECT_TRUE(requests[0].header("X-Torvane-Session-Token").empty());
#endif
}

}  // namespace
}  // namespace torvane::testing
