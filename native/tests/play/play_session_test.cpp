// The launch socket, the handoff and the session against the fake game, started from its descriptor.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <gtest/gtest.h>

#include "core/sha256.hpp"
#include "handoff/launch_pipe.hpp"
#include "play/launch_behavior.hpp"
#include "play/play_session.hpp"
#include "platform/runtime.hpp"
#include "play_test_support.hpp"

namespace torvane {
namespace {

using testing::read_text;
using testing::write_text;

// Each test gets a private runtime folder, the fake game installed as version "2.0" under the temp
// folder, and a play record already marked running for operation "op1", so that a session started
// by start() has a record of its own to finish.
class PlaySessionTest : public ::testing::Test {
protected:
    // temp is declared before both ScopedEnv members and members are built in declaration order,
    // so temp already exists when these initialisers read its path; reordering the fields would
    // break that.
    PlaySessionTest()
        : runtime_folder("XDG_RUNTIME_DIR", (temp / "run").string()),
          record_file("TORVANE_FAKE_GAME_RECORD", (temp / "record.json").string()) {
        // The run folder must be private (0700): create_launch_pipe refuses a socket folder that
        // is open to others, as the LaunchSocketFolder test below shows.
        std::filesystem::create_directories(temp / "run");
        ::chmod((temp / "run").c_str(), 0700);
        // The bytes written here are the same ones hashed in start(), so verification passes; the
        // executable mode lets spawn_game start the file.
        write_text(version / "Torvane.x86_64", testing::fake_game_bytes());
        ::chmod((version / "Torvane.x86_64").c_str(), 0755);
        store->update([](PlaySnapshot& r) {
            r.operation_id = "op1";
            r.state = PlayState::running;
        });
    }

    // Starts the fake game with `plan` and its session; returns the pipe's name.
    std::string start(const std::string& plan, std::string behavior = "minimize",
                      std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        // The plan lives only until start() returns, but the game is spawned inside this scope, so
        // it still gets the plan.
        testing::ScopedEnv game_plan("TORVANE_FAKE_GAME_PLAN", plan);
        // The single listed file is checked against its size and SHA-256 in the version folder;
        // the lease supplies the kept file and folder that GameLaunch uses below.
        auto lease = verify_signed_launch_files(
            {{"Torvane.x86_64", "", testing::fake_game_bytes().size(), sha256_hex(testing::fake_game_bytes()), {}}},
            version, 0);
        // EXPECT rather than ASSERT here, because gtest's ASSERT macros can only be used in
        // functions returning void and start() returns the pipe name.
        EXPECT_TRUE(lease) << lease.error().message;
        auto pipe = handoff::create_launch_pipe();
        EXPECT_TRUE(pipe) << pipe.error().message;
        const std::string name = pipe->name();
        // The handoff carries quotes inside its first field, so the record check in the first test
        // also proves the JSON escaping reaches the game byte for byte.
        auto message = handoff::encode_launch_handoff(SecretString("ticket-\"1\""), "session1", "https://api.example");
        platform::GameLaunch launch{lease->kept_file(), lease->folder(), (version / "Torvane.x86_64").string(),
                                    {"-launcherPipe", name, "-launchSessionId", "session1"}};
        auto game = platform::spawn_game(launch);
        EXPECT_TRUE(game) << game.error().message();
        // pid is taken before the game handle is moved into the session, so tests can still probe
        // the process with kill() after the session owns it.
        pid = game->pid();
        // The session takes ownership of the game, pipe, message and lease, and then runs on the
        // runtime's io; start() returns without waiting for any of it.
        PlaySession session{store, &app, "op1", ReleaseChannel::preview, std::move(*game), std::move(*pipe),
                            std::move(*message), std::move(*lease), std::move(behavior), limit};
        spawn_play_session(runtime.io(), std::move(session));
        return name;
    }

    // Yields a default json::Value when the record cannot be parsed, for instance when the game
    // never wrote it.
    json::Value game_record() { return json::parse_strict(read_text(temp / "record.json")).value_or(json::Value()); }

    testing::TempFolder temp;
    testing::ScopedEnv runtime_folder;
    testing::ScopedEnv record_file;
    std::filesystem::path version = temp / "game" / "versions" / "2.0";
    std::shared_ptr<PlayStore> store = std::make_shared<PlayStore>();
    testing::RecordingApp app;
    platform::Runtime runtime{2, 2};
    pid_t pid = 0;
};

// Each case runs a full session; the fake game's plan only changes the exit code it reports.
TEST_F(PlaySessionTest, TheGameReadsTheExactMessageAndItsExitIsReported) {
    struct Case { std::string_view name; std::string plan; std::string record; };
    const Case cases[] = {
        {"normal close", "connect:0",
         R"({"operationId":"op1","state":"exited","version":"","processId":null,"exitCode":0,"message":"Torvane closed normally."})"},
        {"another code", "connect:7",
         R"({"operationId":"op1","state":"exited","version":"","processId":null,"exitCode":7,"message":"Torvane exited with code 7."})"},
    };
    // app.clear_events() leaves window operations in place, so the list grows by one show per
    // session: after the second case it is {show, show}.
    std::size_t sessions = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app.clear_events();
        // The previous case left the record exited, so it is reset to a running "op1" record; that
        // is also why version is "" and processId is null in the expected records.
        store->update([](PlaySnapshot& r) { r = PlaySnapshot{}; r.operation_id = "op1"; r.state = PlayState::running; });
        const std::string name = start(c.plan);
        EXPECT_EQ(json::dump_compact(testing::wait_for_final_play_state(app)), c.record);
        // The window is shown again before the end is announced.
        EXPECT_EQ(app.windows(), std::vector<WindowOperation>(++sessions, WindowOperation::show));
        const json::Value seen = game_record();
        EXPECT_EQ(seen["read"], R"({"ticket":"ticket-\"1\"","launchSessionId":"session1","backendUrl":"https://api.example"})");
        EXPECT_EQ(seen["workingFolder"], version.string());
        // The game sees only descriptors 0, 1 and 2, so neither the socket nor the lease's kept
        // file is left open in it.
        EXPECT_EQ(seen["descriptors"], json::Value::parse("[0,1,2]"));
        EXPECT_EQ(seen["arguments"], json::Value::parse(R"(["-launcherPipe",")" + name + R"(","-launchSessionId","session1"])"));
        // The socket is gone once the message was handed over.
        EXPECT_FALSE(std::filesystem::exists(temp / "run" / "torvane" / name));
    }
}

TEST_F(PlaySessionTest, EveryFailedHandoffEndsFailedWithTheGameKilled) {
    // "never" gets a 300 ms limit so the connect timeout fires quickly; the other cases end on
    // their own well inside ten seconds.
    struct Case { std::string_view name; std::string plan; std::chrono::milliseconds limit; std::string message; };
    const Case cases[] = {
        {"never connects", "never", std::chrono::milliseconds(300),
         "Game did not connect to the secure launcher pipe in time."},
        {"exits before connecting", "exit:3", std::chrono::seconds(10),
         "Torvane exited before secure session handoff completed."},
        {"a child connects instead", "child:0", std::chrono::seconds(10),
         "Secure launcher pipe client identity was rejected."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app.clear_events();
        store->update([](PlaySnapshot& r) {
            r = PlaySnapshot{};
            r.operation_id = "op1";
            r.state = PlayState::running;
            // A process id is seeded so the test can see that a failed session clears it back to
            // null.
            r.process_id = 42;
        });
        // keepOpen is used because it gives no window operations at all, which the check after the
        // loop relies on.
        start(c.plan, "keepOpen", c.limit);
        const json::Value final_record = testing::wait_for_final_play_state(app);
        EXPECT_EQ(final_record["state"], "failed");
        EXPECT_EQ(final_record["message"], c.message);
        EXPECT_TRUE(final_record["processId"].is_null());
        EXPECT_TRUE(final_record["exitCode"].is_null());
        // The game is gone and reaped: its pid names no process of ours any more.
        EXPECT_NE(::kill(pid, 0), 0) << testing::read_text("/proc/" + std::to_string(pid) + "/status").substr(0, 200);
    }
    EXPECT_TRUE(app.windows().empty());
}

// With plan "never" the game does not connect, so the test process itself is the first client on
// the socket.
TEST_F(PlaySessionTest, AnImpostorConnectingFirstIsRefusedAndNeverReadsTheMessage) {
    const std::string name = start("never");
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (temp / "run" / "torvane" / name).string();
    // Copying at most sizeof sun_path - 1 bytes keeps the final byte of the zero-initialised
    // address as the terminator.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    char byte = 0;
    // read() returning 0 is end of stream with no byte received: the session closed this client
    // without writing any of the message.
    EXPECT_EQ(::read(fd, &byte, 1), 0);
    ::close(fd);
    const json::Value final_record = testing::wait_for_final_play_state(app);
    EXPECT_EQ(final_record["message"], "Secure launcher pipe client identity was rejected.");
    EXPECT_NE(::kill(pid, 0), 0);
}

TEST_F(PlaySessionTest, ARecordTakenOverByAnotherOperationIsLeftAlone) {
    // The game runs until it is stopped, so the record is taken over while the session follows it.
    start("wait", "close");
    // The record is handed to "op2" while the "op1" session is still following the game.
    store->update([](PlaySnapshot& r) { r.operation_id = "op2"; });
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    // The session has ended once it let go of the leased version folder.
    ASSERT_TRUE(testing::eventually([&] { return !testing::holds_anything_in(version); }));
    EXPECT_EQ(store->snapshot().operation_id, "op2");
    EXPECT_EQ(store->snapshot().state, PlayState::running);
    // Even with "close" behaviour no event is reported and no window is restored, since the record
    // no longer belongs to "op1".
    EXPECT_TRUE(app.events().empty());
    EXPECT_TRUE(app.windows().empty());
}

// Two refused folders: one whose mode lets the group in (0750), and a symlink pointing at a folder
// that is itself 0700.
TEST(LaunchSocketFolder, APrivateFolderThatIsOpenToOthersOrALinkIsRefused) {
    testing::TempFolder temp;
    testing::ScopedEnv runtime("XDG_RUNTIME_DIR", temp.path().string());
    std::filesystem::create_directories(temp.path() / "torvane");
    ::chmod((temp.path() / "torvane").c_str(), 0750);
    EXPECT_EQ(handoff::create_launch_pipe().error().message, "Secure launcher pipe ACL could not be created.");
    std::filesystem::remove(temp.path() / "torvane");
    std::filesystem::create_directories(temp.path() / "elsewhere");
    ::chmod((temp.path() / "elsewhere").c_str(), 0700);
    std::filesystem::create_directory_symlink(temp.path() / "elsewhere", temp.path() / "torvane");
    EXPECT_EQ(handoff::create_launch_pipe().error().message, "Secure launcher pipe ACL could not be created.");
}

TEST(LaunchSocketFolder, WithoutARuntimeFolderTheSocketLivesInTmp) {
    // nullopt unsets the variable for this scope, so the fallback under /tmp is keyed by the
    // user's uid.
    testing::ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
    EXPECT_EQ(handoff::launch_socket_folder(), "/tmp/torvane-" + std::to_string(::getuid()));
}

}  // namespace
}  // namespace torvane

namespace torvane {
namespace {

// Each behaviour is applied and then restored on the same recording app, so the list holds both
// steps in order.
TEST(LaunchBehavior, EachBehaviourGivesItsWindowOperationsWhileRunningAndAtTheEnd) {
    struct Case { std::string_view behavior; std::vector<WindowOperation> operations; };
    const Case cases[] = {
        {"close", {WindowOperation::hide, WindowOperation::show}},
        {"minimize", {WindowOperation::minimize, WindowOperation::show}},
        {"keepOpen", {}},
        {"keepopen", {WindowOperation::show}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.behavior);
        testing::RecordingApp app;
        apply_launch_behavior(app, c.behavior);
        restore_window(app, c.behavior);
        EXPECT_EQ(app.windows(), c.operations);
    }
}

}  // namespace
}  // namespace torvane
