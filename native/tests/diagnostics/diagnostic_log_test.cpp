/*
 * Tests the diagnostic log. Each write appends one compact JSON line with a timestamp, level,
 * event and code, and a value that is not a plain token is written as "redacted". Timestamps are
 * UTC, carry a fraction only when it is not zero, and exist only for years 0 to 9999. Rotation is
 * tested under a fixed clock, so every line has a known length: the full current file becomes
 * launcher.1.log, older numbers shift up, and at most four files remain. Further tests check that
 * lines from concurrent writers never interleave and where the logs folder lies.
 */
#include "diagnostics/diagnostic_log.hpp"

#include <regex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/strict_json.hpp"
#include "support/temp_folder.hpp"

namespace torvane::diagnostics {
namespace {

using testing::read_text;
using testing::TempFolder;
using testing::write_text;

// Splits the file on newlines and requires it to end with one, so a partly written last line fails
// the test instead of being silently dropped.
std::vector<std::string> lines_of(const std::filesystem::path& file) {
    std::vector<std::string> lines;
    const std::string text = read_text(file);
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    // start reaches text.size() only when the last character is a newline or the file is empty.
    EXPECT_EQ(start, text.size()) << "the file must end with a whole line";
    return lines;
}

TEST(LogLine, FirstWriteCreatesTheFolderAndOneWellFormedLine) {
    TempFolder temp;
    DiagnosticLog log(temp / "data" / "logs");
    // write_log_line gives a false value on success, so ASSERT_FALSE here means the write worked.
    ASSERT_FALSE(log.write_log_line("info", "launcher.started", "ok"));
    const auto lines = lines_of(temp / "data" / "logs" / "launcher.log");
    ASSERT_EQ(lines.size(), 1u);
    // The fraction group is optional and may not end in 0, which matches trailing zeros being
    // trimmed.
    static const std::regex kLine(
        R"(\{"timestamp":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{0,8}[1-9])?Z","level":"info","event":"launcher\.started","code":"ok"\})");
    EXPECT_TRUE(std::regex_match(lines[0], kLine)) << lines[0];
}

TEST(LogLine, ValuesThatAreNotPlainTokensAreRedacted) {
    struct Case { std::string_view name; std::string value; std::string_view written; };
    const Case cases[] = {
        {"plain token", "download.start.failed", "download.start.failed"},
        {"64 allowed bytes", std::string(64, 'a'), std::string_view()},
        {"65 bytes", std::string(65, 'a'), "redacted"},
        {"empty", "", "redacted"},
        {"a blank", "disk full", "redacted"},
        {"a slash", "/home/player", "redacted"},
        {"a non-ASCII letter", "caf\xC3\xA9", "redacted"},
        {"a quote", "a\"b", "redacted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty `written` means the value is expected back unchanged. For example, 64 'a' bytes
        // come back as themselves, while 65 become "redacted".
        const std::string_view expected = c.written.empty() ? std::string_view(c.value) : c.written;
        EXPECT_EQ(redact_log_value(c.value), expected);
    }

    TempFolder temp;
    DiagnosticLog log(temp.path());
    // Through the log itself, a code containing blanks and punctuation is replaced, while the
    // event, a plain token, is kept.
    ASSERT_FALSE(log.write_log_line("error", "auth.authenticate.failed", "user name: alice@example.com"));
    const auto line = json::parse_strict(lines_of(temp / "launcher.log").at(0));
    ASSERT_TRUE(line);
    EXPECT_EQ((*line)["code"], "redacted");
    EXPECT_EQ((*line)["event"], "auth.authenticate.failed");
}

TEST(LogTimestamp, FractionOnlyWhenNotZero) {
    struct Case { std::string_view name; std::int64_t seconds; std::uint32_t nanos; std::string_view text; };
    // The fraction is nine digits with trailing zeros trimmed: 500'000'000 ns gives ".5" and
    // 120'000 ns gives ".00012". One second past either end of years 0 to 9999 gives
    // "unavailable".
    const Case cases[] = {
        {"whole second", 1'700'000'000, 0, "2023-11-14T22:13:20Z"},
        {"half a second", 1'700'000'000, 500'000'000, "2023-11-14T22:13:20.5Z"},
        {"one nanosecond", 0, 1, "1970-01-01T00:00:00.000000001Z"},
        {"trailing zeros trimmed", 0, 120'000, "1970-01-01T00:00:00.00012Z"},
        {"leap day", 951'782'400, 0, "2000-02-29T00:00:00Z"},
        {"year 0 pads to four digits", -62'167'219'200, 0, "0000-01-01T00:00:00Z"},
        {"last second of 9999", 253'402'300'799, 0, "9999-12-31T23:59:59Z"},
        {"year 10000", 253'402'300'800, 0, "unavailable"},
        {"before year 0", -62'167'219'201, 0, "unavailable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(format_log_timestamp(c.seconds, c.nanos), c.text);
    }
}

class LogRotation : public ::testing::Test {
protected:
    // A fixed whole-second clock makes every line the same length.
    static std::chrono::system_clock::time_point fixed_time() {
        return std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
    }
    // The exact bytes one write produces under the fixed clock, used to size fillers to the byte.
    static constexpr std::string_view kLine =
        "{\"timestamp\":\"2023-11-14T22:13:20Z\",\"level\":\"info\",\"event\":\"e\",\"code\":\"ok\"}\n";

    // Arguments are the maximum file size, a total of 4 files (the current one plus three numbered
    // ones), and the fixed clock.
    DiagnosticLog make_log(std::uint64_t max) const { return DiagnosticLog(temp.path(), max, 4, fixed_time); }
    std::filesystem::path path(std::string_view name) const { return temp / name; }
    bool has(std::string_view name) const { return std::filesystem::exists(path(name)); }
    TempFolder temp;
};

TEST_F(LogRotation, ALineThatFillsTheFileExactlyStaysTheNextOneRotates) {
    const std::uint64_t max = 4096;
    // The filler plus one line is exactly `max` bytes, so the first write still fits and the
    // second would exceed the limit.
    const std::string filler(max - kLine.size(), 'x');
    write_text(path("launcher.log"), filler);
    DiagnosticLog log = make_log(max);

    ASSERT_FALSE(log.write_log_line("info", "e", "ok"));
    EXPECT_FALSE(has("launcher.1.log"));
    EXPECT_EQ(read_text(path("launcher.log")), filler + std::string(kLine));

    // Rotation happens before the write: the full file becomes launcher.1.log and the new line
    // starts a fresh launcher.log.
    ASSERT_FALSE(log.write_log_line("info", "e", "ok"));
    EXPECT_EQ(read_text(path("launcher.1.log")), filler + std::string(kLine));
    EXPECT_EQ(read_text(path("launcher.log")), kLine);
}

TEST_F(LogRotation, ALineLongerThanTheMaximumGoesIntoAFreshFileByItself) {
    write_text(path("launcher.log"), "old\n");
    // With a maximum of 10, no line fits. The old content is rotated away, and the line is written
    // alone even though it is over the limit.
    DiagnosticLog log = make_log(10);
    ASSERT_FALSE(log.write_log_line("info", "e", "ok"));
    EXPECT_EQ(read_text(path("launcher.1.log")), "old\n");
    EXPECT_EQ(read_text(path("launcher.log")), kLine);
}

TEST_F(LogRotation, AFullSetShiftsDownAndTheOldestGoes) {
    write_text(path("launcher.log"), std::string(100, 'c') + "\n");
    write_text(path("launcher.1.log"), "one\n");
    write_text(path("launcher.2.log"), "two\n");
    write_text(path("launcher.3.log"), "three\n");
    write_text(path("other.txt"), "left alone\n");
    // The 101 bytes already present plus any new line exceed 120, so this write rotates. The .3
    // file is dropped, .2 moves to .3, .1 to .2, and the current file to .1. Files with other
    // names are left alone.
    DiagnosticLog log = make_log(120);
    ASSERT_FALSE(log.write_log_line("error", "settings.save.failed", "validation"));
    EXPECT_EQ(read_text(path("launcher.1.log")), std::string(100, 'c') + "\n");
    EXPECT_EQ(read_text(path("launcher.2.log")), "one\n");
    EXPECT_EQ(read_text(path("launcher.3.log")), "two\n");
    EXPECT_EQ(lines_of(path("launcher.log")).size(), 1u);
    EXPECT_EQ(read_text(path("other.txt")), "left alone\n");
    // Only three numbered files are ever kept.
    EXPECT_FALSE(has("launcher.4.log"));
}

TEST_F(LogRotation, MissingNumbersAreSkipped) {
    write_text(path("launcher.log"), std::string(100, 'c') + "\n");
    write_text(path("launcher.2.log"), "two\n");
    DiagnosticLog log = make_log(120);
    ASSERT_FALSE(log.write_log_line("info", "launcher.started", "ok"));
    // Only files that exist are moved. The .2 file moves to .3, and .1, which was missing, is
    // filled from the current file.
    EXPECT_EQ(read_text(path("launcher.3.log")), "two\n");
    EXPECT_FALSE(has("launcher.2.log"));
    EXPECT_EQ(read_text(path("launcher.1.log")), std::string(100, 'c') + "\n");
    EXPECT_EQ(lines_of(path("launcher.log")).size(), 1u);
}

TEST_F(LogRotation, AnOldestFileThatCannotBeDeletedStopsTheWrite) {
    write_text(path("launcher.log"), std::string(100, 'c') + "\n");
    write_text(path("launcher.1.log"), "one\n");
    // A non-empty folder named like the oldest file cannot be removed, so rotation stops before
    // anything is renamed or appended.
    std::filesystem::create_directories(path("launcher.3.log") / "inside");
    DiagnosticLog log = make_log(120);
    // Here a true result means the write failed.
    EXPECT_TRUE(log.write_log_line("info", "launcher.started", "ok"));
    EXPECT_EQ(read_text(path("launcher.log")), std::string(100, 'c') + "\n");
    EXPECT_EQ(read_text(path("launcher.1.log")), "one\n");
    EXPECT_FALSE(has("launcher.2.log"));
}

TEST_F(LogRotation, NeverMoreThanFourFiles) {
    DiagnosticLog log = make_log(300);
    // Forty writes into 300-byte files force repeated rotation. The folder must end up with
    // exactly four files, none above the maximum.
    for (int i = 0; i < 40; ++i) ASSERT_FALSE(log.write_log_line("info", "launcher.started", "ok"));
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(temp.path())) {
        ++files;
        EXPECT_LE(entry.file_size(), 300u);
    }
    EXPECT_EQ(files, 4u);
}

TEST(LogConcurrency, LinesFromManyThreadsNeverInterleave) {
    TempFolder temp;
    DiagnosticLog log(temp.path());
    std::vector<std::thread> writers;
    for (int t = 0; t < 8; ++t)
        writers.emplace_back([&log, t] {
            // 8 threads × 50 writes = 400 lines. Each line must parse on its own, so no two writes
            // may share a line.
            for (int i = 0; i < 50; ++i) log.write_failure("thread-" + std::to_string(t), "state");
        });
    for (auto& w : writers) w.join();
    const auto lines = lines_of(temp / "launcher.log");
    EXPECT_EQ(lines.size(), 400u);
    for (const auto& line : lines) EXPECT_TRUE(json::parse_strict(line)) << line;
}

TEST(LogFolder, IsTheDataFolderJoinedWithLogs) {
    TempFolder temp;
    testing::ScopedEnv xdg("XDG_DATA_HOME", temp.path().string());
    // The path is XDG_DATA_HOME, then a folder per release channel, then logs. Preview and stable
    // differ only in the channel folder.
    EXPECT_EQ(logs_directory(ReleaseChannel::preview).value(), temp / "Torvane" / "Launcher-Preview" / "logs");
    EXPECT_EQ(logs_directory(ReleaseChannel::stable).value(), temp / "Torvane" / "Launcher" / "logs");
}

}  // namespace
}  // namespace torvane::diagnostics
