/*
 * Tests starting the launcher. Each start should add one start line to a log file that the command
 * context shares, and later failures add their own lines. A log that cannot be written, or a
 * missing data folder, should leave the run without logging but still answering commands.
 */
#include "startup/startup.hpp"

#include <gtest/gtest.h>

#include "commands/dispatcher.hpp"
#include "support/recording_app.hpp"
#include "support/temp_folder.hpp"

namespace torvane {
namespace {

using testing::DataHome;
using testing::read_text;
using testing::RecordingApp;

// Counts newline characters only, so a last line without a newline is not counted.
std::size_t count_lines(const std::string& text) { return static_cast<std::size_t>(std::ranges::count(text, '\n')); }

// A command that fails, to see whether a failure line is written.
void call_failing_command(LauncherContext& context, const std::filesystem::path& data) {
    // Unparseable settings make `get_settings` answer with an error, which should add a
    // `settings.load.failed` line.
    testing::write_text(data / "settings.json", "not json");
    testing::Answers answers;
    ASSERT_TRUE(command_dispatch(context, CommandCall{"get_settings", json::Value::object(), answers.responder()}));
    ASSERT_EQ(answers.wait_for(1).at(0).outcome, CommandAnswer::Outcome::error);
}

TEST(StartUp, EachStartAddsOneStartLine) {
    DataHome home;
    RecordingApp app;
    const auto log_file = home.launcher_data() / "logs" / "launcher.log";
    {
        // This first run sits in its own scope so it ends before the second start appends to the
        // same file.
        auto run = start_launcher(BuildConfig{}, app);
        ASSERT_NE(run.log, nullptr);
        EXPECT_EQ(run.context->log, run.log.get());
    }
    auto run = start_launcher(BuildConfig{}, app);
    const std::string text = read_text(log_file);
    // One start line from each of the two runs.
    EXPECT_EQ(count_lines(text), 2u);
    EXPECT_NE(text.find(R"("level":"info","event":"launcher.started","code":"ok"})"), std::string::npos);

    call_failing_command(*run.context, home.launcher_data());
    const std::string after = read_text(log_file);
    EXPECT_EQ(count_lines(after), 3u);
    EXPECT_NE(after.find(R"("level":"error","event":"settings.load.failed","code":"settings"})"), std::string::npos);
}

TEST(StartUp, AStartLineThatCannotBeWrittenTurnsLoggingOffForTheRun) {
    DataHome home;
    RecordingApp app;
    const auto logs = home.launcher_data() / "logs";
    // A plain file where the logs folder belongs makes creating that folder fail.
    testing::write_text(logs, "a file where the log folder belongs");
    auto run = start_launcher(BuildConfig{}, app);
    EXPECT_EQ(run.log, nullptr);
    EXPECT_EQ(run.context->log, nullptr);

    // The cause goes away, but the run stays without a log.
    std::filesystem::remove(logs);
    call_failing_command(*run.context, home.launcher_data());
    // The folder not coming back shows the failing command wrote nothing, because logging stays
    // off for the whole run.
    EXPECT_FALSE(std::filesystem::exists(logs));
}

TEST(StartUp, WithoutADataFolderTheLauncherStillStartsWithoutALog) {
    // With both variables unset there is nothing to derive a data folder from.
    testing::ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
    testing::ScopedEnv home("HOME", std::nullopt);
    RecordingApp app;
    auto run = start_launcher(BuildConfig{}, app);
    EXPECT_EQ(run.log, nullptr);
    testing::Answers answers;
    ASSERT_TRUE(command_dispatch(*run.context, CommandCall{"get_play_state", json::Value::object(), answers.responder()}));
    EXPECT_EQ(answers.wait_for(1).at(0).outcome, CommandAnswer::Outcome::ok);
}

}  // namespace
}  // namespace torvane
