// Play as a player meets it, through the real torvane-cli of a test build: nginx serving a signed
// release, the scripted account service and the fake game, one JSON line at a time.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>

#include <gtest/gtest.h>

#include "auth/account_service_double.hpp"
#include "core/strict_json.hpp"
#include "platform/unique_fd.hpp"
#include "play_test_support.hpp"
#include "signed_release.hpp"
#include "support/child_process.hpp"
#include "support/cli_driver.hpp"
#include "support/cli_release.hpp"
#include "support/nginx_host.hpp"
#include "support/poll.hpp"
#include "support/test_pki.hpp"

namespace torvane {
namespace {

using testing::has_state;
using testing::read_text;
using testing::write_text;
namespace fs = std::filesystem;
using Lines = std::vector<json::Value>;
using std::chrono::milliseconds;

constexpr std::string_view kProfile =
    "-fishnetClient -blockHeightfieldNetworked=playtest_arena_16_forest -blockHeightfieldReviewLevel=10";
constexpr std::string_view kTicketAnswer =
    R"({"success":true,"message":"ok","ticket":"T-1","expiresUtc":"2026-10-02T01:00:00Z"})";
constexpr std::string_view kRealtimeHost = "play.torvane.example";
constexpr milliseconds kWait{20'000};

bool is_final_play_state(const json::Value& line) {
    if (line.value("event", "") != "play-state") return false;
    const std::string state = line["payload"]["state"].get<std::string>();
    return state == "exited" || state == "failed" || state == "idle";
}

using Cli = testing::CliDriver;

class PlayCli : public ::testing::Test {
protected:
    PlayCli() : pki(temp / "pki") {
        testing::prepare_cli_folder(temp.path(), signing);
        // Both test CAs in one bundle: nginx's and the account double's.
        write_text(temp / "ca.pem", read_text(pki.ca_file()) + read_text(testing::TestCertificates::shared().ca_file));
        host.emplace(temp / "nginx", temp / "site", pki, "access_log " + access_log().string() + " combined;");
        files = {{"Torvane.x86_64", testing::fake_game_bytes()}, {"data/a.pak", "first data pack"}};
        service.answer("/auth/login",
                       {200, {}, R"({"success":true,"account":{"accountId":"acc-1"},"sessionToken":"token-1","message":"Welcome"})"});
        service.answer("/auth/launch-ticket", {200, {}, std::string(kTicketAnswer)});
        release = make_release();
        testing::ReleaseSigning::publish(temp / "site" / "preview", release, files);
    }

    testing::SignedRelease make_release() const {
        return signing.game_release(files, testing::kPreviewKeyId, [&](json::Value& latest) {
            latest["backendUrl"] = service.origin();
            latest["fishnetAddress"] = kRealtimeHost;
            latest["arguments"] = kProfile;
        });
    }

    // The installation as an update leaves it: the version folder, its receipts and the marker.
    void install() const {
        testing::ReleaseSigning::install(root(), "2.0", release, files);
    }

    fs::path access_log() const { return temp / "access.log"; }
    fs::path root() const { return temp / "data" / "Torvane" / "Game-Preview"; }
    fs::path version_dir() const { return root() / "versions" / "2.0"; }

    // A torvane-cli of the test build pointed at the test peers, the fake game following `plan`.
    std::unique_ptr<Cli> start_cli(const std::string& plan, std::optional<int> launch_limit_ms = std::nullopt,
                                   const std::vector<std::string>& extra = {}) const {
        return start_cli_in(temp.path(), {}, plan, launch_limit_ms, extra);
    }

    // The same with its home, data and runtime folders under `base`, started through `runner`
    // (a command that runs the binary, such as one that runs it as another user).
    std::unique_ptr<Cli> start_cli_in(const fs::path& base, const std::vector<std::string>& runner, const std::string& plan,
                                      std::optional<int> launch_limit_ms = std::nullopt,
                                      const std::vector<std::string>& extra = {}) const {
        std::vector<std::string> environment = {
            "PATH=/usr/bin:/bin",
            "HOME=" + (base / "home").string(),
            "XDG_DATA_HOME=" + (base / "data").string(),
            "XDG_RUNTIME_DIR=" + (base / "run").string(),
            "TORVANE_TEST_ACCOUNT_SERVICE=" + service.origin(),
            "TORVANE_TEST_RELEASE_HOST=" + host->base_url(),
            "TORVANE_TEST_REALTIME_HOST=" + std::string(kRealtimeHost),
            "TORVANE_TEST_CA_FILE=" + (temp / "ca.pem").string(),
            "TORVANE_TEST_TRUST_FILE=" + (temp / "trust.json").string(),
            "TORVANE_FAKE_GAME_RECORD=" + (temp / "record.json").string(),
            "TORVANE_FAKE_GAME_PLAN=" + plan,
        };
        if (launch_limit_ms) environment.push_back("TORVANE_TEST_LAUNCH_TIME_LIMIT_MS=" + std::to_string(*launch_limit_ms));
        environment.insert(environment.end(), extra.begin(), extra.end());
        std::vector<std::string> command = refused_calls;
        if (!command.empty()) command.insert(command.begin(), TORVANE_REFUSE_CALLS_PATH), command.push_back("--");
        if (!descriptor_limits.empty()) command.insert(command.begin(), {"prlimit", "--nofile=" + descriptor_limits, "--"});
        command.insert(command.end(), runner.begin(), runner.end());
        command.push_back(TORVANE_CLI_PATH);
        return std::make_unique<Cli>(command, environment, temp / "cli-stderr.txt");
    }

    // Signs in through the double and sets the given settings, as the page would.
    static void sign_in_and_set(Cli& cli, const std::function<void(json::Value&)>& change = {}) {
        json::Value signed_in = cli.call("authenticate", {{"username", "player_1"}, {"password", "hunter22"}});
        ASSERT_EQ(signed_in.value("ok", false), true) << signed_in;
        if (!change) return;
        json::Value settings = cli.call("get_settings")["value"];
        change(settings);
        json::Value stored = cli.call("update_settings", {{"settings", settings}});
        ASSERT_EQ(stored.value("ok", false), true) << stored;
    }

    // Starts the game and reads until the session's final record and `windows` window lines are in.
    static void play_to_the_end(Cli& cli, std::size_t windows = 0) {
        cli.send(R"({"command":"start_game"})");
        EXPECT_TRUE(cli.read_until([&](const Lines& lines) {
            return !cli.replies("start_game").empty() && std::any_of(lines.begin(), lines.end(), is_final_play_state) &&
                   cli.windows().size() >= windows;
        })) << json::Value(cli.lines).dump();
    }

    std::vector<std::string> requested_paths() const {
        std::vector<std::string> paths;
        for (const auto& request : service.requests()) paths.push_back(request.path);
        return paths;
    }

    // Signs in and starts the game, which waits; `game` is its process id once it has written its record.
    void start_waiting_game(Cli& cli, pid_t& game) const {
        sign_in_and_set(cli);
        ASSERT_EQ(cli.call("start_game")["value"]["state"], "running") << json::Value(cli.lines).dump();
        game = game_pid(cli);
        ASSERT_GT(game, 0);
        ASSERT_TRUE(testing::eventually([&] { return fs::exists(temp / "record.json"); }));
    }

    // The game's process id from the running record the command answered.
    static pid_t game_pid(const Cli& cli) {
        Lines answered = cli.replies("start_game");
        if (answered.empty() || !answered[0]["value"]["processId"].is_number()) return 0;
        return answered[0]["value"]["processId"].get<pid_t>();
    }

    // System calls refused to every torvane-cli ("flock=ENOLCK"), as a share without locks refuses them.
    std::vector<std::string> refused_calls;
    // The soft and hard descriptor limits every torvane-cli starts with ("1024:4096"); empty: the test's own.
    std::string descriptor_limits;
    testing::TempFolder temp;
    testing::TestPki pki;
    testing::ReleaseSigning signing;
    testing::AccountServiceDouble service;
    std::optional<testing::NginxHost> host;
    testing::ReleaseSigning::GameFiles files;
    testing::SignedRelease release;
};

TEST_F(PlayCli, TheGameGetsItsExactArgumentsAndHandoffAndItsExitIsReported) {
    struct Case { std::string_view name; std::string plan; int code; std::string message; };
    const Case cases[] = {
        {"normal close", "connect:0", 0, "Torvane closed normally."},
        {"another code", "connect:7", 7, "Torvane exited with code 7."},
    };
    install();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(temp / "record.json");
        auto cli = start_cli(c.plan);
        sign_in_and_set(*cli);
        // The driver's own wait holds the next line back until the session has ended.
        cli->send(R"({"command":"start_game"})");
        cli->send(R"({"await":"play-state","states":["exited","failed"],"timeoutMs":20000})");
        json::Value ended = cli->call("get_play_state");
        EXPECT_EQ(ended["value"]["state"], "exited") << json::Value(cli->lines).dump();
        EXPECT_EQ(ended["value"]["exitCode"], c.code);
        EXPECT_TRUE(cli->read_until([&](const Lines&) { return cli->windows().size() >= 2; }));
        cli->finish();

        Lines answered = cli->replies("start_game");
        ASSERT_EQ(answered.size(), 1u);
        json::Value running = answered[0]["value"];
        const std::string operation = running["operationId"].get<std::string>();
        EXPECT_EQ(running["state"], "running");
        EXPECT_EQ(running["version"], "2.0");
        EXPECT_GT(game_pid(*cli), 0);
        EXPECT_EQ(running["message"], "Torvane is running.");
        ASSERT_EQ(cli->play_states(), (std::vector<std::string>{"verifying", "launching", "running", "exited"}));
        EXPECT_EQ(json::dump_compact(cli->events("play-state").back()),
                  R"({"operationId":")" + operation + R"(","state":"exited","version":"2.0","processId":null,"exitCode":)" +
                      std::to_string(c.code) + R"(,"message":")" + c.message + R"("})");

        const auto requests = service.requests();
        ASSERT_FALSE(requests.empty());
        ASSERT_EQ(requests.back().path, "/auth/launch-ticket");
        const std::string session_id = json::Value::parse(requests.back().body)["launchSessionId"].get<std::string>();
        EXPECT_EQ(requests.back().body,
                  R"({"accountId":"acc-1","sessionToken":"token-1","launchSessionId":")" + session_id + R"("})");

        json::Value seen = json::Value::parse(read_text(temp / "record.json"));
        const auto arguments = seen["arguments"].get<std::vector<std::string>>();
        ASSERT_EQ(arguments.size(), 13u);
        EXPECT_EQ(arguments[10].size(), 15u + 32u);
        EXPECT_EQ(arguments[10].substr(0, 15), "torvane-launch-");
        const std::vector<std::string> expected = {
            "-backendUrl", service.origin(), "-fishnetClient", "-fishnetAddress", std::string(kRealtimeHost),
            "-fishnetPort", "7770", "-blockHeightfieldNetworked=playtest_arena_16_forest",
            "-blockHeightfieldReviewLevel=10", "-launcherPipe", arguments[10], "-launchSessionId", session_id};
        EXPECT_EQ(arguments, expected);
        EXPECT_EQ(seen["read"].get<std::string>(), R"({"ticket":"T-1","launchSessionId":")" + session_id +
                                                       R"(","backendUrl":")" + service.origin() + R"("})");
        EXPECT_EQ(seen["workingFolder"], version_dir().string());
        // Beyond the standard streams the game holds only its install root, so the hold lives with it.
        EXPECT_EQ(seen["descriptors"], json::Value::parse("[0,1,2,3]"));
        EXPECT_EQ(seen["descriptor3"], fs::canonical(root()).string());
        // The socket is gone once the message was handed over.
        EXPECT_FALSE(fs::exists(temp / "run" / "torvane" / arguments[10]));
    }
}

// Returns the launch socket the launcher listens on; empty when there is none.
fs::path launch_socket(const fs::path& runtime_folder) {
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(runtime_folder / "torvane", ignored)) {
        if (entry.path().filename().string().starts_with("torvane-launch-")) return entry.path();
    }
    return {};
}

// Connects to the launch socket as another process of the same user would and returns what it
// was sent before the launcher closed the connection.
std::string connect_as_impostor(const fs::path& socket_path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << socket_path;
    std::string received;
    for (;;) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(kWait.count())) <= 0) {
            ADD_FAILURE() << "the launcher kept the impostor's connection open";
            break;
        }
        char buffer[256];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0) break;
        received.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return received;
}

TEST_F(PlayCli, AFailedHandoffEndsFailedWithTheGameKilledAndTheWindowBack) {
    struct Case {
        std::string_view name;
        std::string plan;
        std::optional<int> limit_ms;
        bool impostor;
        std::string message;
    };
    const Case cases[] = {
        {"an impostor connects first", "never", std::nullopt, true, "Secure launcher pipe client identity was rejected."},
        {"a child of the game connects", "child:0", std::nullopt, false, "Secure launcher pipe client identity was rejected."},
        {"never connects", "never", 300, false, "Game did not connect to the secure launcher pipe in time."},
        {"exits before the handoff", "exit:3", std::nullopt, false, "Torvane exited before secure session handoff completed."},
    };
    install();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto cli = start_cli(c.plan, c.limit_ms);
        sign_in_and_set(*cli);
        if (c.impostor) {
            cli->send(R"({"command":"start_game"})");
            ASSERT_TRUE(cli->read_until([&](const Lines&) { return !cli->replies("start_game").empty(); }));
            const fs::path socket_path = launch_socket(temp / "run");
            ASSERT_FALSE(socket_path.empty());
            EXPECT_EQ(connect_as_impostor(socket_path), "");
            EXPECT_TRUE(cli->read_until([](const Lines& lines) {
                return std::any_of(lines.begin(), lines.end(), is_final_play_state);
            }));
        } else {
            play_to_the_end(*cli);
        }
        // The window is shown again after a failed session too (the default behaviour minimises).
        EXPECT_TRUE(cli->read_until([&](const Lines&) { return cli->windows().size() >= 2; }));
        const pid_t pid = game_pid(*cli);
        ASSERT_GT(pid, 0);
        // Killed and reaped by the launcher before it reported the end: the pid names no process.
        EXPECT_NE(::kill(pid, 0), 0);
        cli->finish();

        ASSERT_EQ(cli->play_states(), (std::vector<std::string>{"verifying", "launching", "running", "failed"}));
        json::Value failed = cli->events("play-state").back();
        EXPECT_EQ(failed["message"], c.message);
        EXPECT_TRUE(failed["processId"].is_null());
        EXPECT_TRUE(failed["exitCode"].is_null());
        EXPECT_EQ(failed["version"], "2.0");
        EXPECT_EQ(cli->windows(), (std::vector<std::string>{"minimize", "show"}));
        EXPECT_TRUE(launch_socket(temp / "run").empty());
    }
}

TEST_F(PlayCli, EachLaunchBehaviourGivesItsWindowLinesWhileRunningAndAtTheEnd) {
    struct Case { std::string behavior; std::vector<std::string> windows; };
    const Case cases[] = {
        {"minimize", {"minimize", "show"}},
        {"close", {"hide", "show"}},
        {"keepOpen", {}},
    };
    install();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.behavior);
        auto cli = start_cli("connect:0");
        sign_in_and_set(*cli, [&](json::Value& settings) { settings["launchBehavior"] = c.behavior; });
        play_to_the_end(*cli, c.windows.size());
        cli->finish();
        ASSERT_EQ(cli->windows(), c.windows);
        if (c.windows.empty()) continue;
        // The window goes once the game runs, and comes back before the final record is sent.
        auto is_state = [](std::string state) {
            return [state](const json::Value& line) {
                return line.value("event", "") == "play-state" && line["payload"]["state"] == state;
            };
        };
        auto is_window = [](std::string op) { return [op](const json::Value& line) { return line.value("window", "") == op; }; };
        EXPECT_LT(cli->position(is_state("running")), cli->position(is_window(c.windows[0])));
        EXPECT_LT(cli->position(is_window(c.windows[0])), cli->position(is_window("show")));
        EXPECT_LT(cli->position(is_window("show")), cli->position(is_state("exited")));
    }
}

TEST_F(PlayCli, ABrokenInstallationIsRefusedBeforeAnyTicketIsRequested) {
    for (const auto& c : testing::broken_installations()) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root());
        install();
        c.change(version_dir());
        auto cli = start_cli("connect:0");
        sign_in_and_set(*cli);
        json::Value refused = cli->call("start_game");
        cli->finish();
        EXPECT_EQ(json::dump_compact(refused), R"({"reply":"start_game","ok":false,"error":{"kind":"repairRequired","message":")" +
                                                   c.message + R"("}})");
        ASSERT_EQ(cli->play_states(), (std::vector<std::string>{"verifying", "failed"}));
        EXPECT_EQ(cli->events("play-state").back()["message"], c.message);
        EXPECT_TRUE(cli->windows().empty());
    }
    EXPECT_EQ(requested_paths(), (std::vector<std::string>{"/auth/login", "/auth/login"}));
    EXPECT_FALSE(fs::exists(temp / "record.json"));
}

TEST_F(PlayCli, ATicketRefusedWith401SignsThePlayerOut) {
    install();
    service.answer("/auth/launch-ticket", {401, {}, "{}"});
    auto cli = start_cli("connect:0");
    sign_in_and_set(*cli);
    json::Value expired = cli->call("start_game");
    json::Value record = cli->call("get_play_state");
    // Signed out already: no logout request goes to the service.
    json::Value signed_out = cli->call("logout");
    json::Value again = cli->call("start_game");
    cli->finish();

    EXPECT_EQ(json::dump_compact(expired["error"]),
              R"({"kind":"authenticationExpired","message":"Your session expired. Sign in again."})");
    EXPECT_EQ(record["value"]["state"], "idle");
    EXPECT_EQ(record["value"]["message"], "Your session expired. Sign in again.");
    EXPECT_EQ(json::dump_compact(signed_out["value"]),
              R"({"authenticated":false,"accountId":"","username":"","message":"Signed out."})");
    EXPECT_EQ(json::dump_compact(again["error"]), R"({"kind":"authentication","message":"Sign in before starting Torvane."})");
    EXPECT_EQ(requested_paths(), (std::vector<std::string>{"/auth/login", "/auth/launch-ticket"}));
    EXPECT_EQ(cli->play_states(), (std::vector<std::string>{"verifying", "idle", "verifying", "failed"}));
    EXPECT_FALSE(fs::exists(temp / "record.json"));
}

TEST_F(PlayCli, APausedDownloadRefusesPlay) {
    auto cli = start_cli("connect:0");
    // At one KiB a second the download is still running when it is paused.
    sign_in_and_set(*cli, [](json::Value& settings) { settings["bandwidthLimitKbps"] = 1; });
    json::Value started = cli->call("start_download");
    ASSERT_EQ(started["value"]["state"], "downloading") << started;
    json::Value paused = cli->call("pause_download");
    ASSERT_EQ(paused["value"]["state"], "paused") << paused;
    json::Value refused = cli->call("start_game");
    json::Value record = cli->call("get_play_state");
    cli->finish();

    EXPECT_EQ(json::dump_compact(refused["error"]),
              R"({"kind":"operationActive","message":"Wait for the active download or installation operation before Play."})");
    EXPECT_EQ(json::dump_compact(record["value"]),
              R"({"operationId":"","state":"idle","version":"","processId":null,"exitCode":null,"message":"Game is not running."})");
    EXPECT_TRUE(cli->events("play-state").empty());
    EXPECT_EQ(requested_paths(), (std::vector<std::string>{"/auth/login"}));
    const std::string log = read_text(temp / "data" / "Torvane" / "Launcher-Preview" / "logs" / "launcher.log");
    EXPECT_NE(log.find(R"("event":"play.start.failed","code":"operationActive")"), std::string::npos) << log;
}

// A desktop login's soft limit is 1,024 descriptors; a release of more files than the soft limit
// (here a quarter of it, which shows the same) plays, and the game runs with the limit the launcher
// was started with. A damaged file is refused as without a limit.
TEST_F(PlayCli, AReleaseOfMoreFilesThanTheDescriptorLimitPlays) {
    for (int i = 0; i < 400; ++i) files.emplace_back("data/p" + std::to_string(1000 + i) + ".pak", "pack " + std::to_string(1000 + i));
    release = make_release();
    testing::ReleaseSigning::publish(temp / "site" / "preview", release, files);
    install();
    descriptor_limits = "256:4096";
    {
        auto cli = start_cli("connect:0");
        sign_in_and_set(*cli);
        play_to_the_end(*cli);
        cli->finish();
        EXPECT_EQ(cli->play_states(), (std::vector<std::string>{"verifying", "launching", "running", "exited"}))
            << json::Value(cli->lines).dump();
        json::Value seen = json::Value::parse(read_text(temp / "record.json"));
        EXPECT_EQ(seen["descriptorLimit"], 256);
        EXPECT_EQ(seen["descriptors"], json::Value::parse("[0,1,2,3]"));
    }
    write_text(version_dir() / "data" / "p1377.pak", "pack 1378");
    auto cli = start_cli("connect:0");
    sign_in_and_set(*cli);
    json::Value refused = cli->call("start_game");
    cli->finish();
    EXPECT_EQ(refused["error"]["message"], "A signed game file changed during launch verification.") << refused;
}

// The whole way from nothing installed: the download and the installation through their own
// commands, then Play from what they wrote.
TEST_F(PlayCli, AGameDownloadedAndInstalledByTheLauncherPlays) {
    auto cli = start_cli("connect:0");
    sign_in_and_set(*cli);
    ASSERT_EQ(cli->call("start_download")["value"]["state"], "downloading");
    ASSERT_TRUE(cli->read_until([](const Lines& lines) { return has_state(lines, "download-state", {"completed"}); }))
        << json::Value(cli->lines).dump();
    ASSERT_EQ(cli->call("apply_update").value("ok", false), true) << json::Value(cli->lines).dump();
    ASSERT_TRUE(cli->read_until([](const Lines& lines) {
        return has_state(lines, "install-state", {"completed", "failed"});
    }));
    ASSERT_TRUE(has_state(cli->lines, "install-state", {"completed"})) << json::Value(cli->lines).dump();
    play_to_the_end(*cli, 2);
    cli->finish();

    Lines records = cli->events("play-state");
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back()["state"], "exited") << json::Value(cli->lines).dump();
    EXPECT_EQ(records.back()["message"], "Torvane closed normally.");
    EXPECT_EQ(read_text(root() / ".current"), "2.0\n");
    json::Value seen = json::Value::parse(read_text(temp / "record.json"));
    EXPECT_EQ(seen["workingFolder"], version_dir().string());
    EXPECT_EQ(seen["read"].get<std::string>().substr(0, 15), R"({"ticket":"T-1")");
}

// Update and Play pressed together, again and again: one of them passes and the other is refused by
// its gate, so an activation never trades the version folder while the game is verified or runs.
TEST_F(PlayCli, UpdateAndPlayPressedTogetherNeverBothPass) {
    install();
    // The game never connects: it runs until the test ends it, so an update that passed while it ran
    // could only have passed in conflict.
    auto cli = start_cli("never");
    sign_in_and_set(*cli);
    ASSERT_EQ(cli->call("start_download")["value"]["state"], "completed");
    const std::string play_refused =
        R"({"kind":"operationActive","message":"Wait for the active download or installation operation before Play."})";
    const std::string update_refused =
        R"({"kind":"gameRunning","message":"Close Torvane before applying an update or repair."})";
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        cli->lines.clear();
        const bool update_first = round % 2 == 0;
        cli->send(update_first ? R"({"command":"apply_update"})" : R"({"command":"start_game"})");
        cli->send(update_first ? R"({"command":"start_game"})" : R"({"command":"apply_update"})");
        ASSERT_TRUE(cli->read_until([&](const Lines&) {
            return !cli->replies("apply_update").empty() && !cli->replies("start_game").empty();
        })) << json::Value(cli->lines).dump();
        const json::Value update = cli->replies("apply_update").front();
        const json::Value play = cli->replies("start_game").front();
        const bool updated = update.value("ok", false);
        const bool played = play.value("ok", false);
        ASSERT_NE(updated, played) << json::Value(cli->lines).dump();
        if (played) {
            EXPECT_EQ(json::dump_compact(update["error"]), update_refused);
            ASSERT_GT(game_pid(*cli), 0);
            ::kill(game_pid(*cli), SIGKILL);
            EXPECT_TRUE(cli->read_until([](const Lines& lines) { return std::any_of(lines.begin(), lines.end(), is_final_play_state); }));
            EXPECT_EQ(cli->events("play-state").back()["state"], "failed") << json::Value(cli->lines).dump();
            EXPECT_TRUE(cli->events("install-state").empty());
        } else {
            EXPECT_EQ(json::dump_compact(play["error"]), play_refused);
            EXPECT_TRUE(cli->read_until([](const Lines& lines) {
                return has_state(lines, "install-state", {"completed", "failed"});
            }));
            EXPECT_TRUE(has_state(cli->lines, "install-state", {"completed"})) << json::Value(cli->lines).dump();
            EXPECT_TRUE(cli->events("play-state").empty());
        }
    }
    cli->finish();

    // The installation is whole and plays.
    auto player = start_cli("connect:0");
    sign_in_and_set(*player);
    play_to_the_end(*player);
    EXPECT_EQ(player->events("play-state").back()["state"], "exited") << json::Value(player->lines).dump();
    player->finish();
}

// The folder a process works in, as the system names it: " (deleted)" follows a removed folder.
std::string working_folder_of(pid_t pid) {
    std::error_code error;
    return fs::read_symlink("/proc/" + std::to_string(pid) + "/cwd", error).string();
}

std::vector<std::string> names_of(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Reads until the launcher's installation has ended and answers whether it completed.
bool installation_completed(Cli& cli) {
    return cli.read_until([](const Lines& l) { return has_state(l, "install-state", {"completed", "failed"}); },
                          std::chrono::seconds(60)) &&
           has_state(cli.lines, "install-state", {"completed"});
}

// Waits until the process has ended (its descriptors closed), whoever its parent is by now.
bool ended(pid_t pid) {
    const platform::UniqueFd process(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (!process) return errno == ESRCH;
    pollfd gone{process.get(), POLLIN, 0};
    return ::poll(&gone, 1, static_cast<int>(kWait.count())) == 1;
}

// Two launchers on one install root, with the kernel's folder locks and where flock is refused as
// on a share without locks: while the first one's game runs, the second one's update is refused as
// the first one's own would be and the game's folder stays where it is, also once the first
// launcher has been killed and the game runs on alone; once the game has ended the update goes
// through.
TEST_F(PlayCli, AGameThatRunsHoldsTheInstallRootAgainstAnotherLaunchersUpdate) {
    const std::string refused =
        R"({"kind":"gameRunning","message":"Close Torvane before applying an update or repair."})";
    enum class End : std::uint8_t { gameEnds, launcherKilledFirst };
    for (const bool locks : {true, false}) {
        refused_calls = locks ? std::vector<std::string>{} : std::vector<std::string>{"flock=ENOLCK"};
        for (const End end : {End::gameEnds, End::launcherKilledFirst}) {
            SCOPED_TRACE(std::string(locks ? "flock" : "flock refused") +
                         (end == End::gameEnds ? ", the game ends" : ", its launcher is killed first"));
            fs::remove_all(root());
            install();
            fs::remove(temp / "record.json");
            auto player = start_cli("wait");
            pid_t game = 0;
            ASSERT_NO_FATAL_FAILURE(start_waiting_game(*player, game));

            auto other = start_cli("wait");
            const json::Value downloaded = other->call("start_download");
            ASSERT_EQ(downloaded["value"]["state"], "completed") << downloaded;
            EXPECT_EQ(downloaded["value"]["message"], "All required content is already available.");
            if (end == End::launcherKilledFirst) player->kill_hard();
            for (int attempt = 0; attempt < 2; ++attempt) {
                const json::Value update = other->call("apply_update");
                EXPECT_EQ(json::dump_compact(update["error"]), refused) << update;
            }
            EXPECT_TRUE(other->events("install-state").empty());
            EXPECT_EQ(working_folder_of(game), version_dir().string());
            EXPECT_EQ(read_text(root() / ".current"), "2.0\n");
            EXPECT_EQ(names_of(root() / "versions"), (std::vector<std::string>{"2.0"}));

            ::kill(game, SIGKILL);
            if (end == End::gameEnds) {
                // Sent at once on the final record: the hold is already gone.
                ASSERT_TRUE(player->read_until([](const Lines& lines) {
                    return std::any_of(lines.begin(), lines.end(), is_final_play_state);
                })) << json::Value(player->lines).dump();
            } else {
                ASSERT_TRUE(ended(game));
            }
            EXPECT_EQ(other->call("apply_update").value("ok", false), true) << json::Value(other->lines).dump();
            EXPECT_TRUE(installation_completed(*other)) << json::Value(other->lines).dump();
            other->finish();
            player->finish();
            const std::string told = read_text(temp / "cli-stderr.txt");
            EXPECT_EQ(told.find("folder locks are refused (No locks available)") != std::string::npos, !locks) << told;
            EXPECT_EQ(read_text(root() / ".current"), "2.0\n");
            EXPECT_EQ(read_text(version_dir() / "data" / "a.pak"), "first data pack");
            EXPECT_EQ(names_of(root() / "versions"), (std::vector<std::string>{"2.0"}));
            // The game's only descriptor beyond the standard streams names the lock it holds.
            const json::Value seen = json::Value::parse(read_text(temp / "record.json"));
            EXPECT_EQ(seen["descriptors"], json::Value::parse("[0,1,2,3]"));
            if (locks) {
                EXPECT_EQ(seen["descriptor3"], fs::canonical(root()).string());
            } else {
                EXPECT_TRUE(seen["descriptor3"].get<std::string>().ends_with(".lock")) << seen;
            }
            // Every game file was in place: none was fetched, for the refusals or the repair.
            EXPECT_EQ(testing::game_file_requests_in(host->access_log_through_now(access_log())), 0u);
        }
    }
}

// The lock where flock is refused, as on a share without locks, against another user of the machine
// (uid 65534): before the player's game starts, that user puts files of its own where a lock file of
// the root could be looked for; while the game runs, it tries to remove, link and add names in the
// player's runtime folder. The game starts, holds the root through the player's own lock file
// (descriptor 3, mode 0600, one name), and the player's second launcher is still refused an update.
// That user's own launcher, set to the player's install root, which it does not own, is refused
// the installation with the sentence for a lock that cannot be taken, and changes nothing.
TEST_F(PlayCli, AnotherUserCanNeitherTakeNorHoldNorRemoveThePlayersLockWhereFlockIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "a process of another user needs root";
    constexpr int kNobody = 65534;
    refused_calls = {"flock=ENOLCK"};
    install();
    const std::vector<std::string> as_other_user = {"/usr/bin/setpriv", "--reuid", std::to_string(kNobody), "--regid",
                                                    std::to_string(kNobody), "--clear-groups"};
    auto run_as_other_user = [&](const std::string& script, const std::vector<std::string>& arguments) {
        std::vector<std::string> command = as_other_user;
        command.insert(command.end(), {"sh", "-c", script});
        command.insert(command.end(), arguments.begin(), arguments.end());
        return testing::run_child(command);
    };
    // The other user reaches the test's folder, the test CA and trust files, and the player's
    // runtime folder's parent, never the runtime folder itself.
    fs::permissions(temp.path(), fs::perms(0755));
    fs::permissions(temp / "ca.pem", fs::perms(0644));
    fs::permissions(temp / "trust.json", fs::perms(0644));
    fs::permissions(temp / "run", fs::perms(0755));
    struct stat root_info {};
    ASSERT_EQ(::stat(fs::canonical(root()).c_str(), &root_info), 0);
    const std::string lock_name = "torvane-folder-" + std::to_string(root_info.st_dev) + "-" +
                                  std::to_string(root_info.st_ino) + ".lock";
    std::vector<fs::path> planted;
    for (const char* shared : {"/run/lock", "/tmp"}) {
        if (!fs::is_directory(shared)) continue;
        planted.push_back(fs::path(shared) / lock_name);
        fs::remove(planted.back());
        EXPECT_EQ(run_as_other_user("umask 077 && : > \"$0\"", {planted.back().string()}), 0) << planted.back();
    }

    auto player = start_cli("wait");
    pid_t game = 0;
    ASSERT_NO_FATAL_FAILURE(start_waiting_game(*player, game));
    const fs::path lock_file = temp / "run" / "torvane" / lock_name;
    // The game's record is whole once it names its descriptors.
    json::Value seen;
    ASSERT_TRUE(testing::eventually([&] {
        seen = json::Value::parse(read_text(temp / "record.json"), nullptr, /*allow_exceptions=*/false);
        return seen.is_object() && seen.contains("descriptor3");
    }));
    EXPECT_EQ(seen["descriptors"], json::Value::parse("[0,1,2,3]"));
    EXPECT_EQ(seen["descriptor3"], lock_file.string());
    struct stat held {};
    ASSERT_EQ(::lstat(lock_file.c_str(), &held), 0);
    EXPECT_EQ(held.st_mode & 07777, 0600u);
    EXPECT_EQ(held.st_uid, ::geteuid());
    EXPECT_EQ(held.st_nlink, 1u);

    // Every one of these fails for the other user.
    const fs::path their_folder = temp / "other";
    for (const char* folder : {"home", "data", "run"}) fs::create_directories(their_folder / folder);
    ASSERT_EQ(testing::run_child({"chown", "-R", "65534:65534", their_folder.string()}), 0);
    fs::permissions(their_folder / "run", fs::perms::owner_all);
    const int tried = run_as_other_user(
        "rm -f \"$0\" 2>/dev/null && exit 1; ln \"$0\" \"$1/link\" 2>/dev/null && exit 1; "
        "touch \"$2/new.lock\" 2>/dev/null && exit 1; mv \"$2\" \"$2.moved\" 2>/dev/null && exit 1; exit 0",
        {lock_file.string(), their_folder.string(), lock_file.parent_path().string()});
    EXPECT_EQ(tried, 0);
    struct stat after {};
    ASSERT_EQ(::lstat(lock_file.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, held.st_ino);
    EXPECT_EQ(after.st_nlink, 1u);

    auto other = start_cli("wait");
    EXPECT_EQ(other->call("start_download")["value"]["state"], "completed");
    const json::Value update = other->call("apply_update");
    EXPECT_EQ(json::dump_compact(update["error"]),
              R"({"kind":"gameRunning","message":"Close Torvane before applying an update or repair."})")
        << update;
    EXPECT_EQ(working_folder_of(game), version_dir().string());
    other->finish();

    // The other user's launcher on the player's install root.
    auto foreign = start_cli_in(their_folder, as_other_user, "wait");
    json::Value settings = foreign->call("get_settings")["value"];
    settings["installRoot"] = root().string();
    ASSERT_EQ(foreign->call("update_settings", {{"settings", settings}}).value("ok", false), true);
    const json::Value downloaded = foreign->call("start_download");
    ASSERT_EQ(downloaded["value"]["state"], "completed") << downloaded;
    foreign->call("apply_update");
    ASSERT_TRUE(foreign->read_until([](const Lines& l) { return has_state(l, "install-state", {"completed", "failed"}); }))
        << json::Value(foreign->lines).dump();
    std::string message;
    for (const json::Value& line : foreign->lines)
        if (line.value("event", "") == "install-state") message = line["payload"]["message"].get<std::string>();
    EXPECT_EQ(message, "Install location could not be locked.") << json::Value(foreign->lines).dump();
    foreign->finish();

    EXPECT_EQ(working_folder_of(game), version_dir().string());
    EXPECT_EQ(names_of(root() / "versions"), (std::vector<std::string>{"2.0"}));
    EXPECT_EQ(read_text(root() / ".current"), "2.0\n");
    ::kill(game, SIGKILL);
    ASSERT_TRUE(player->read_until([](const Lines& lines) {
        return std::any_of(lines.begin(), lines.end(), is_final_play_state);
    })) << json::Value(player->lines).dump();
    player->finish();
    for (const fs::path& path : planted) fs::remove(path);
    EXPECT_EQ(testing::game_file_requests_in(host->access_log_through_now(access_log())), 0u);
}

// The other way round: while another launcher's installation is under way on the install root,
// a start is refused before any game file is opened, and once it has ended the game starts from
// the folder it made.
TEST_F(PlayCli, AStartWaitsForAnotherLaunchersInstallationOnTheRoot) {
    install();
    const fs::path gate = temp / "verification-gate";
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    auto installer = start_cli("connect:0", std::nullopt, {"TORVANE_TEST_HOLD_VERIFICATION_AT=" + gate.string()});
    ASSERT_EQ(installer->call("start_download")["value"]["state"], "completed");
    ASSERT_EQ(installer->call("apply_update").value("ok", false), true) << json::Value(installer->lines).dump();
    ASSERT_TRUE(installer->read_until([](const Lines& l) { return has_state(l, "install-state", {"verifying"}); }));

    auto player = start_cli("connect:0");
    sign_in_and_set(*player);
    const json::Value refused = player->call("start_game");
    EXPECT_EQ(json::dump_compact(refused["error"]),
              R"({"kind":"operationActive","message":"Wait for the active download or installation operation before Play."})")
        << refused;
    EXPECT_EQ(player->play_states(), (std::vector<std::string>{"verifying", "failed"}));
    const auto paths = requested_paths();
    EXPECT_EQ(std::count(paths.begin(), paths.end(), "/auth/launch-ticket"), 0);

    { const platform::UniqueFd writer(::open(gate.c_str(), O_WRONLY | O_CLOEXEC)); }
    EXPECT_TRUE(installation_completed(*installer)) << json::Value(installer->lines).dump();
    installer->finish();
    player->lines.clear();
    play_to_the_end(*player);
    EXPECT_EQ(player->events("play-state").back()["state"], "exited") << json::Value(player->lines).dump();
    player->finish();
    EXPECT_EQ(json::Value::parse(read_text(temp / "record.json"))["workingFolder"], version_dir().string());
}

}  // namespace
}  // namespace torvane
