// The demo game, run as the real program against a launch socket served by the launcher's own
// handoff code, without a display, so its reading of the launch channel is the one the launcher
// writes.
#include <chrono>

#include <gtest/gtest.h>

#include "core/sha256.hpp"
#include "core/strict_json.hpp"
#include "handoff/launch_pipe.hpp"
#include "support/child_process.hpp"
#include "support/poll.hpp"
#include "support/temp_folder.hpp"

namespace torvane::testing {
namespace {

constexpr std::string_view kTicket = "demo-ticket-0123456789abcdef0123456789abcdef";
constexpr std::string_view kLaunchSessionId = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";
constexpr std::string_view kBackendUrl = "https://127.0.0.1:8443";

class DemoGame : public ::testing::Test {
protected:
    // The test process's own XDG_RUNTIME_DIR is set to the same runtime folder the game receives
    // in start(), so the pipe the test serves and the game's side of it share one per-test folder.
    DemoGame() : runtime_("XDG_RUNTIME_DIR", (folder_ / "runtime").string()) {
        std::filesystem::create_directories(folder_ / "runtime");
        // The installation folder exists but stays empty, so a later is_empty check catches any
        // file the game writes there.
        std::filesystem::create_directories(install_folder());
    }

    std::filesystem::path install_folder() const { return folder_ / "install" / "1.0.0"; }
    std::filesystem::path report_path() const { return folder_ / "reports" / "game.json"; }
    std::string output() const { return read_text(folder_ / "game.out"); }

    // The arguments the launcher gives, in its order, naming `pipe_name`.
    static std::vector<std::string> launcher_arguments(const std::string& pipe_name) {
        // Eleven arguments in all; the pipe name sits at index 8, which the first test looks up in
        // the report.
        return {"-backendUrl", std::string(kBackendUrl), "-fishnetClient", "-fishnetAddress", "realtime.example.org",
                "-fishnetPort", "7770", "-launcherPipe", pipe_name, "-launchSessionId", std::string(kLaunchSessionId)};
    }

    // Started as the launcher starts a game: in its installation folder, no display, showing for 0 seconds.
    std::unique_ptr<Child> start(const std::vector<std::string>& arguments,
                                          const std::filesystem::path& report) {
        std::filesystem::create_directories(folder_ / "reports");
        // The game's whole environment is these three variables. The report path is whatever the
        // caller passes, which lets a test aim it into the installation.
        const std::vector<std::string> environment{"XDG_RUNTIME_DIR=" + (folder_ / "runtime").string(),
                                                   "TORVANE_DEMO_GAME_SECONDS=0",
                                                   "TORVANE_DEMO_GAME_REPORT=" + report.string()};
        return start_program(TORVANE_DEMO_GAME_PATH, arguments, environment, folder_ / "game.out",
                             install_folder());
    }

    // Serves one launch socket, starts the game on it and hands `message` over once it connects.
    int run_with_handoff(std::string_view message_text, const std::filesystem::path& report) {
        // A fresh pipe on every call, so each looped case gets its own socket.
        auto pipe = handoff::create_launch_pipe();
        EXPECT_TRUE(pipe.has_value());
        // -1 never equals an expected exit code, so the caller's check fails as well.
        if (!pipe) return -1;
        auto game = start(launcher_arguments(pipe->name()), report);
        // A game that never connects fails the delivery below.
        (void)eventually([&] { return handoff::client_waiting(*pipe); }, std::chrono::seconds(20));
        SecretString message(message_text);
        // Delivery needs the game's pid as well as the pipe.
        auto delivered = handoff::deliver_handoff(*pipe, game->pid(), message);
        EXPECT_TRUE(delivered.has_value()) << (delivered ? "" : delivered.error().message);
        // The exit code is returned even when delivery failed, so the caller's exit-code check
        // still runs and shows the game's output.
        return game->wait_for_exit();
    }

    json::Value report() const {
        // Parsed strictly. A missing or malformed report fails the expectation and falls back to a
        // default Value instead of throwing.
        auto parsed = json::parse_strict(read_text(report_path()));
        EXPECT_TRUE(parsed.has_value()) << read_text(report_path());
        return parsed.value_or(json::Value());
    }

    TempFolder folder_;
    ScopedEnv runtime_;
};

TEST_F(DemoGame, ReportsTheHandoffItReadAndExitsZero) {
    const SecretString ticket(kTicket);
    // The launcher's own encoder builds the message, so the game is checked against exactly what
    // the launcher sends.
    auto message = handoff::encode_launch_handoff(ticket, kLaunchSessionId, kBackendUrl);
    ASSERT_TRUE(message.has_value());
    ASSERT_EQ(run_with_handoff(message->view(), report_path()), 0) << output();

    const json::Value record = report();
    EXPECT_EQ(record["handedOver"], true);
    EXPECT_EQ(record["launchSessionId"], kLaunchSessionId);
    EXPECT_EQ(record["backendUrl"], kBackendUrl);
    // Only the ticket's length and hash may appear in the report.
    EXPECT_EQ(record["ticketLength"], kTicket.size());
    EXPECT_EQ(record["ticketSha256"], sha256_hex(kTicket));
    EXPECT_TRUE(record["reason"].is_null());
    ASSERT_TRUE(record["arguments"].is_array());
    EXPECT_EQ(record["arguments"].size(), 11u);
    // rfind(prefix, 0) == 0 is a starts-with test on the pipe name passed as argument 8.
    EXPECT_EQ(record["arguments"][8].get<std::string>().rfind("torvane-launch-", 0), 0u);

    const std::string shown = output();
    EXPECT_NE(shown.find("Launch ticket received"), std::string::npos) << shown;
    EXPECT_NE(shown.find("SHA-256 " + sha256_hex(kTicket).substr(0, 8)), std::string::npos) << shown;
    // The full ticket must never be printed; only the first 8 hex digits of its hash are shown.
    EXPECT_EQ(shown.find(kTicket), std::string::npos) << shown;
    // Nothing was written into the installation.
    EXPECT_TRUE(std::filesystem::is_empty(install_folder()));
}

TEST_F(DemoGame, WithoutAHandoffSaysWhyAndExitsThree) {
    struct Case {
        std::string_view name;
        std::vector<std::string> arguments;
        std::string_view reason;
    };
    // None of these cases serves a socket: a well-formed name with nothing behind it, no
    // -launcherPipe at all, and a name containing "..". Each must exit 3 with a reason starting as
    // given.
    const Case cases[] = {
        {"no launcher socket", launcher_arguments("torvane-launch-00112233445566778899aabbccddeeff"),
         "Could not connect to the launcher pipe: "},
        {"no pipe argument", {"-backendUrl", std::string(kBackendUrl)}, "No launcher pipe was named"},
        {"a name that leaves the socket folder", launcher_arguments("../torvane-launch-00112233445566778899aabbccddeeff"),
         "The launcher pipe name is not one the launcher makes."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The temporary Child lives until the end of this statement, by which point it has exited.
        EXPECT_EQ(start(c.arguments, report_path())->wait_for_exit(), 3) << output();
        const json::Value record = report();
        EXPECT_EQ(record["handedOver"], false);
        EXPECT_TRUE(record["launchSessionId"].is_null());
        EXPECT_TRUE(record["ticketSha256"].is_null());
        // Only the start of the reason is compared, because the connection failure adds detail
        // after the colon.
        EXPECT_EQ(record["reason"].get<std::string>().rfind(c.reason, 0), 0u) << record.dump();
        // The report lists every argument given, whatever their count.
        EXPECT_EQ(record["arguments"].size(), c.arguments.size());
        EXPECT_NE(output().find("No launch ticket"), std::string::npos) << output();
    }
}

TEST_F(DemoGame, RefusesAMessageThatIsNotAHandoff) {
    // The cases are a message without a ticket, one with an empty ticket, one with a duplicated
    // key, and an empty message. Each is delivered over a real socket and must be refused with
    // exit 3.
    const std::string_view messages[] = {
        R"({"launchSessionId":"0f1e","backendUrl":"https://127.0.0.1:8443"})",
        R"({"ticket":"","launchSessionId":"0f1e","backendUrl":"https://127.0.0.1:8443"})",
        R"({"ticket":"t","ticket":"u","launchSessionId":"0f1e","backendUrl":"https://127.0.0.1:8443"})",
        "",
    };
    for (std::string_view message : messages) {
        SCOPED_TRACE(message);
        EXPECT_EQ(run_with_handoff(message, report_path()), 3) << output();
        EXPECT_EQ(report()["reason"], "The launcher's message is not a launch handoff.");
    }
}

TEST_F(DemoGame, NeverWritesItsReportIntoTheInstallation) {
    const SecretString ticket(kTicket);
    auto message = handoff::encode_launch_handoff(ticket, kLaunchSessionId, kBackendUrl);
    ASSERT_TRUE(message.has_value());
    // A report path directly in the installation, and one that reaches it through "..", must both
    // end in exit 4 with the installation left empty.
    for (const auto& report : {install_folder() / "report.json", install_folder() / ".." / "1.0.0" / "x.json"}) {
        SCOPED_TRACE(report.string());
        EXPECT_EQ(run_with_handoff(message->view(), report), 4) << output();
        EXPECT_TRUE(std::filesystem::is_empty(install_folder()));
    }
}

}  // namespace
}  // namespace torvane::testing
