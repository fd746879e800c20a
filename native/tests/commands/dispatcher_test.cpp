/*
 * Exercises the command dispatcher: command_dispatch looks up a call's name among the commands
 * registered on a LauncherContext, returns false without answering when nothing matches, and
 * otherwise answers the call's responder once with ok, refused or error. Arguments are read before
 * a body runs, so unreadable ones are refused without side effects, while a failing body's error
 * record is both answered and logged as one line "<command code> <kind>". Each test works on a
 * fresh context with the launcher commands registered, and the last one checks that CommandArgs
 * reads members from raw text exactly as the tree readers do.
 */
#include "commands/dispatcher.hpp"

#include <thread>

#include <gtest/gtest.h>

#include "commands/context.hpp"
#include "startup/startup.hpp"
#include "support/poll.hpp"
#include "support/recording_app.hpp"
#include "support/temp_folder.hpp"

namespace torvane {
namespace {

using testing::Answers;
using testing::DataHome;
using testing::RecordingApp;
using testing::RecordingLog;

class Dispatcher : public ::testing::Test {
protected:
    // log and app are declared before context, which refers to them.
    Dispatcher() : context(BuildConfig{}, &log, app) { register_launcher_commands(context.commands); }

    // Calls a command and returns its one answer.
    CommandAnswer call(std::string name, json::Value args = json::Value::object()) {
        Answers answers;
        EXPECT_TRUE(command_dispatch(context, CommandCall{std::move(name), std::move(args), answers.responder()}));
        auto all = answers.wait_for(1);
        EXPECT_EQ(all.size(), 1u);
        return all.at(0);
    }

    DataHome home;
    RecordingLog log;
    RecordingApp app;
    LauncherContext context;
};

TEST_F(Dispatcher, NamesMatchExactlyOrAreNotHandled) {
    // Matching is case-sensitive and does not trim spaces; the empty name is not matched either.
    for (std::string_view name : {"Bootstrap", "bootstrap ", " bootstrap", "BOOTSTRAP", "", "Start_game"}) {
        SCOPED_TRACE(name);
        bool answered = false;
        EXPECT_FALSE(command_dispatch(context, CommandCall{std::string(name), json::Value::object(),
                                                           [&](CommandAnswer) { answered = true; }}));
        // An unhandled call never reaches its responder.
        EXPECT_FALSE(answered);
    }
    EXPECT_TRUE(log.snapshot().empty());
}

TEST_F(Dispatcher, BootstrapReportsTheChannelAndLoginRequired) {
    // Unknown argument members are ignored.
    const auto answer = call("bootstrap", json::Value::parse(R"({"ignored":1})"));
    ASSERT_EQ(answer.outcome, CommandAnswer::Outcome::ok);
    // A default BuildConfig reports the preview channel.
    EXPECT_EQ(json::dump_compact(answer.value), R"({"channel":"preview","state":"loginRequired"})");
}

TEST_F(Dispatcher, StateReadersAnswerTheInitialRecords) {
    struct Case { std::string_view command; std::string_view record; };
    // Before anything runs, each state reader answers its idle record.
    const Case cases[] = {
        {"get_download_state",
         R"({"operationId":"","state":"idle","version":"","currentFile":0,"totalFiles":0,"downloadedBytes":0,)"
         R"("totalBytes":0,"speedBytesPerSecond":0,"etaSeconds":null,"message":"No download is active."})"},
        {"get_install_state",
         R"({"operationId":"","state":"idle","version":"","completedFiles":0,"totalFiles":0,"message":"No installation is active."})"},
        {"get_play_state",
         R"({"operationId":"","state":"idle","version":"","processId":null,"exitCode":null,"message":"Game is not running."})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        const auto answer = call(std::string(c.command));
        ASSERT_EQ(answer.outcome, CommandAnswer::Outcome::ok);
        EXPECT_EQ(json::dump_compact(answer.value), c.record);
    }
}

TEST_F(Dispatcher, SettingsRoundTrip) {
    auto loaded = call("get_settings");
    ASSERT_EQ(loaded.outcome, CommandAnswer::Outcome::ok);
    json::Value settings = loaded.value;
    // 125 is an accepted text scale; 105 is refused in a later test.
    settings["textScale"] = 125;
    settings["language"] = "Svenska";
    auto saved = call("update_settings", json::Value{{"settings", settings}});
    ASSERT_EQ(saved.outcome, CommandAnswer::Outcome::ok) << saved.refusal;
    // A successful save answers with the settings as stored.
    EXPECT_EQ(saved.value, settings);
    EXPECT_EQ(call("get_settings").value, settings);
    EXPECT_TRUE(log.snapshot().empty());
}

TEST_F(Dispatcher, UnreadableArgumentsAreRefusedBeforeTheBodyRuns) {
    json::Value settings = call("get_settings").value;
    json::Value missing_key = settings;
    missing_key.erase("textScale");
    json::Value mistyped = settings;
    mistyped["bandwidthLimitKbps"] = "fast";
    // No settings member, a non-object, a missing key and a mistyped value: each fails while
    // reading, before the body runs.
    const json::Value cases[] = {
        json::Value::object(),
        json::Value{{"settings", "not an object"}},
        json::Value{{"settings", missing_key}},
        json::Value{{"settings", mistyped}},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(json::dump_compact(args));
        const auto answer = call("update_settings", args);
        EXPECT_EQ(answer.outcome, CommandAnswer::Outcome::refused);
        // The refusal text names the command.
        EXPECT_NE(answer.refusal.find("update_settings"), std::string::npos) << answer.refusal;
    }
    EXPECT_TRUE(log.snapshot().empty());
    // Refusals are not logged, and the settings file is never written.
    EXPECT_FALSE(std::filesystem::exists(home.launcher_data() / "settings.json"));
}

TEST_F(Dispatcher, AFailedBodyIsLoggedOnceAndAnsweredWithItsRecord) {
    json::Value settings = call("get_settings").value;
    settings["textScale"] = 105;
    const auto answer = call("update_settings", json::Value{{"settings", settings}});
    ASSERT_EQ(answer.outcome, CommandAnswer::Outcome::error);
    EXPECT_EQ(json::dump_compact(answer.value), R"({"kind":"validation","message":"Text scale is not supported."})");
    // A body's failure is logged once, as the command's code followed by the error kind.
    EXPECT_EQ(log.snapshot(), std::vector<std::string>{"settings.save.failed validation"});

    // Truncated JSON in the stored file makes loading fail with a settings error.
    testing::write_text(home.launcher_data() / "settings.json", "{");
    const auto load = call("get_settings");
    ASSERT_EQ(load.outcome, CommandAnswer::Outcome::error);
    EXPECT_EQ(json::dump_compact(load.value), R"({"kind":"settings","message":"Launcher settings are invalid."})");
    EXPECT_EQ(log.snapshot().back(), "settings.load.failed settings");
}

TEST_F(Dispatcher, WithLoggingOffAFailureIsStillAnswered) {
    // With a null log, failures are still answered.
    LauncherContext silent(BuildConfig{}, nullptr, app);
    register_launcher_commands(silent.commands);
    // "[]" parses as JSON but is not an object, so loading still fails.
    testing::write_text(home.launcher_data() / "settings.json", "[]");
    Answers answers;
    ASSERT_TRUE(command_dispatch(silent, CommandCall{"get_settings", json::Value::object(), answers.responder()}));
    const auto all = answers.wait_for(1);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].outcome, CommandAnswer::Outcome::error);
}

// A command of the test's own, to show how tasks run: off the calling thread, concurrently, each
// answered once, and a failure logged under the command's code.
TEST_F(Dispatcher, AsynchronousCommandsRunAsConcurrentTasks) {
    std::atomic<int> inside{0};
    std::atomic<int> most_at_once{0};
    const auto caller = std::this_thread::get_id();
    context.commands.add({"slow_echo", "test.echo.failed", {},
                          [&](LauncherContext& ctx, CommandArgs args) -> asio::awaitable<CommandOutcome> {
                              const bool on_caller = std::this_thread::get_id() == caller;
                              const int now = ++inside;
                              int seen = most_at_once.load();
                              // Compare-and-swap loop that raises most_at_once to the highest
                              // count of bodies running at once.
                              while (now > seen && !most_at_once.compare_exchange_weak(seen, now)) {}
                              // Held until a second call is inside too: only calls that run
                              // concurrently get there.
                              co_await ctx.runtime().run_blocking([&] {
                                  return testing::eventually([&] { return most_at_once.load() >= 2; });
                              });
                              --inside;
                              // A body running on the dispatching thread counts as a failure, so
                              // an inline run is caught.
                              if (on_caller) co_return CommandReply(fail(ErrorKind::state, "ran on the caller"));
                              if (args.member("fail")) co_return CommandReply(fail(ErrorKind::network, "Echo is unavailable."));
                              co_return CommandReply(args.tree());
                          }});
    Answers answers;
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(command_dispatch(context, CommandCall{"slow_echo", json::Value{{"n", i}}, answers.responder()}));
    // The fourth call asks for a failure, which must be logged under "test.echo.failed".
    ASSERT_TRUE(command_dispatch(context, CommandCall{"slow_echo", json::Value{{"fail", true}}, answers.responder()}));
    const auto all = answers.wait_for(4);
    ASSERT_EQ(all.size(), 4u);
    int ok = 0;
    for (const auto& a : all) ok += a.outcome == CommandAnswer::Outcome::ok;
    EXPECT_EQ(ok, 3);
    EXPECT_GE(most_at_once.load(), 2);
    // Only the failing call is logged; the three successes add nothing.
    EXPECT_EQ(log.snapshot(), std::vector<std::string>{"test.echo.failed network"});
}

TEST_F(Dispatcher, ABodyThatThrowsIsStillAnsweredOnce) {
    // This command fills the third slot with a plain synchronous body and leaves the fourth, the
    // coroutine body slow_echo used, empty.
    context.commands.add({"throws", "test.throws.failed",
                          [](LauncherContext&, const CommandArgs&) -> CommandOutcome { throw std::runtime_error("x"); },
                          {}});
    const auto answer = call("throws");
    // The thrown exception becomes a single error answer.
    EXPECT_EQ(answer.outcome, CommandAnswer::Outcome::error);
}


// A command's arguments are read from their text: each member as the typed reads of a tree read it.
TEST(CommandArguments, ReadEachMemberAsTheTreeReadsDo) {
    struct Case { std::string_view text; std::string_view key; };
    // An escaped string with the key also nested, the key only nested, a number, an object, null,
    // and a top-level array.
    const Case cases[] = {
        {R"({"name": "a\u00e9\"b", "other":{"name":1}})", "name"},
        {R"({"other":{"name":"x"}})", "name"},
        {R"({"name":1})", "name"},
        {R"({"name":{"deep":[[]]}})", "name"},
        {R"({"name":null})", "name"},
        {"[]", "name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const CommandArgs args(c.text);
        const auto tree = json::parse_strict(c.text);
        ASSERT_TRUE(tree);
        const auto from_tree = json::read_text(*tree, c.key);
        const auto from_text = args.text_member(c.key);
        // The text reader succeeds or fails exactly when the tree reader does, and on failure
        // gives the same detail.
        ASSERT_EQ(from_text.has_value(), from_tree.has_value());
        if (from_tree) {
            EXPECT_EQ(*from_text, *from_tree);
        } else {
            EXPECT_EQ(from_text.error().detail, from_tree.error().detail);
        }
        auto object = object_argument(args, c.key, "c");
        auto tree_object = json::read_object(*tree, c.key);
        ASSERT_EQ(object.has_value(), tree_object.has_value());
        if (tree_object) {
            EXPECT_EQ(json::parse_strict(*object).value(), **tree_object);
        } else {
            // A refused object argument carries the same text argument_refusal builds from the
            // tree reader's detail.
            EXPECT_EQ(object.error().text, argument_refusal(c.key, "c", tree_object.error().detail).text);
        }
        // The args' tree equals a strict parse of the same text.
        EXPECT_EQ(args.tree(), *tree);
    }
}

}  // namespace
}  // namespace torvane
