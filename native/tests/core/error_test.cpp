/*
 * Checks how launcher errors become the page's records and the failure log. A serialized record
 * holds the kind and the message, with an optional retry delay placed last. The cause, meaning the
 * platform call and the system error, stays on the error but is neither serialized nor compared.
 * The kinds are checked row by row against their wire text and their place in the enum.
 * log_command_failure is checked to write only the event and the kind, plus an extra line when
 * descriptors run out, and nothing at all to the standard streams when it is given no log.
 */
#include "core/error.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/strict_json.hpp"
#include "support/temp_folder.hpp"

namespace torvane {
namespace {

TEST(ErrorRecord, WithoutRetryAfterHasKindAndMessageOnly) {
    const auto record = serialize_command_error(launcher_error(ErrorKind::diskFull, "Not enough free space."));
    EXPECT_EQ(json::dump_compact(record), R"({"kind":"diskFull","message":"Not enough free space."})");
}

TEST(ErrorRecord, RetryAfterComesLastAsAnInteger) {
    LauncherError error = launcher_error(ErrorKind::rateLimited, "Too many attempts. Try again when the timer ends.");
    // The largest 64-bit value shows that the delay is written as an exact integer with no loss.
    error.retry_after_seconds = 18446744073709551615ULL;
    EXPECT_EQ(json::dump_compact(serialize_command_error(error)),
              R"({"kind":"rateLimited","message":"Too many attempts. Try again when the timer ends.",)"
              R"("retryAfterSeconds":18446744073709551615})");
}

// The platform call and the system error are for tests and a debugger: the page's record and the
// comparison of errors leave them out.
TEST(ErrorRecord, CauseIsKeptButNeitherSentNorCompared) {
    const auto failed = fail(ErrorKind::installation, "A staged game file could not be written.",
                             ErrorCause{"write_all", std::make_error_code(std::errc::no_space_on_device)});
    const LauncherError& error = failed.error();
    ASSERT_TRUE(error.cause);
    EXPECT_EQ(error.cause->call, "write_all");
    EXPECT_EQ(error.cause->error, std::errc::no_space_on_device);
    EXPECT_EQ(json::dump_compact(serialize_command_error(error)),
              R"({"kind":"installation","message":"A staged game file could not be written."})");
    // Equality ignores the cause: this error, which carries one, equals a plain error with the
    // same kind and message.
    EXPECT_EQ(error, launcher_error(ErrorKind::installation, "A staged game file could not be written."));
}

TEST(ErrorRecord, MessageTextIsEscapedNotInterpreted) {
    const auto record = serialize_command_error(launcher_error(ErrorKind::service, "a \"quoted\" <b>line</b>\n"));
    // JSON escaping applies only to the quotes and the line feed; the angle brackets pass through
    // as ordinary characters.
    EXPECT_EQ(json::dump_compact(record), R"({"kind":"service","message":"a \"quoted\" <b>line</b>\n"})");
}

// The wire text of every kind, as the page's schemas and the log readers expect it, in the order of
// the closed list.
TEST(ErrorKinds, EachKindTravelsAsItsOwnText) {
    struct Row {
        ErrorKind kind;
        std::string_view text;
    };
    constexpr Row kRows[] = {
        {ErrorKind::state, "state"},
        {ErrorKind::installation, "installation"},
        {ErrorKind::network, "network"},
        {ErrorKind::service, "service"},
        {ErrorKind::invalidResponse, "invalidResponse"},
        {ErrorKind::validation, "validation"},
        {ErrorKind::configuration, "configuration"},
        {ErrorKind::settings, "settings"},
        {ErrorKind::diagnostics, "diagnostics"},
        {ErrorKind::releaseTrust, "releaseTrust"},
        {ErrorKind::invalidManifest, "invalidManifest"},
        {ErrorKind::repairRequired, "repairRequired"},
        {ErrorKind::notInstalled, "notInstalled"},
        {ErrorKind::updateRequired, "updateRequired"},
        {ErrorKind::disk, "disk"},
        {ErrorKind::diskFull, "diskFull"},
        {ErrorKind::checksum, "checksum"},
        {ErrorKind::writeDenied, "writeDenied"},
        {ErrorKind::gameRunning, "gameRunning"},
        {ErrorKind::operationActive, "operationActive"},
        {ErrorKind::authentication, "authentication"},
        {ErrorKind::authenticationExpired, "authenticationExpired"},
        {ErrorKind::launch, "launch"},
        {ErrorKind::launchTicket, "launchTicket"},
        {ErrorKind::handoff, "handoff"},
        {ErrorKind::handoffTimeout, "handoffTimeout"},
        {ErrorKind::localPlaytest, "localPlaytest"},
        {ErrorKind::rateLimited, "rateLimited"},
        {ErrorKind::invalidCredentials, "invalidCredentials"},
        {ErrorKind::emailVerificationRequired, "emailVerificationRequired"},
        {ErrorKind::registrationRejected, "registrationRejected"},
        {ErrorKind::verificationRejected, "verificationRejected"},
        {ErrorKind::verificationInvalidOrExpired, "verificationInvalidOrExpired"},
        {ErrorKind::resetRejected, "resetRejected"},
        {ErrorKind::resetInvalid, "resetInvalid"},
        {ErrorKind::resetUsed, "resetUsed"},
        {ErrorKind::resetInvalidOrExpired, "resetInvalidOrExpired"},
        {ErrorKind::paused, "paused"},
        {ErrorKind::cancelled, "cancelled"},
    };
    // The count check relies on cancelled being the highest kind, so a kind added without its row
    // fails here. The index check below then holds the rows to the enum's own order with no gaps.
    ASSERT_EQ(std::size(kRows), static_cast<std::size_t>(ErrorKind::cancelled) + 1) << "a kind without its row";
    for (std::size_t i = 0; i < std::size(kRows); ++i) {
        SCOPED_TRACE(kRows[i].text);
        EXPECT_EQ(static_cast<std::size_t>(kRows[i].kind), i);
        EXPECT_EQ(error_kind_text(kRows[i].kind), kRows[i].text);
    }
}

// Keeps each (event, code) pair it is given, in call order, so tests can compare whole sequences.
class RecordingLog : public FailureLog {
public:
    void write_failure(std::string_view event, std::string_view code) noexcept override {
        lines.emplace_back(std::string(event), std::string(code));
    }
    std::vector<std::pair<std::string, std::string>> lines;
};

TEST(FailureLogging, WritesTheFailureCodeAndTheKindOnly) {
    RecordingLog log;
    LauncherError error = launcher_error(ErrorKind::operationActive, "Wait for the active download.");
    // A retry delay and a cause are set so the test shows that neither reaches the logged line.
    error.retry_after_seconds = 5;
    error.cause = ErrorCause{"flock", std::make_error_code(std::errc::resource_unavailable_try_again)};
    log_command_failure(&log, "play.start.failed", error);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].first, "play.start.failed");
    EXPECT_EQ(log.lines[0].second, "operationActive");
}

TEST(FailureLogging, AWantOfDescriptorsIsNamedOnALineOfItsOwn) {
    struct Case { std::string_view name; std::errc error; std::vector<std::pair<std::string, std::string>> lines; };
    // Only EMFILE and ENFILE add a second line naming the errno. Any other failed open yields just
    // the event and the kind.
    const Case cases[] = {
        {"the process's limit", std::errc::too_many_files_open,
         {{"play.start.failed", "repairRequired"}, {"files.descriptors.exhausted", "EMFILE"}}},
        {"the system's table", std::errc::too_many_files_open_in_system,
         {{"play.start.failed", "repairRequired"}, {"files.descriptors.exhausted", "ENFILE"}}},
        {"any other refusal of the open", std::errc::permission_denied, {{"play.start.failed", "repairRequired"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingLog log;
        LauncherError error = launcher_error(ErrorKind::repairRequired, "A signed launch path could not be leased.");
        error.cause = ErrorCause{"openat2", std::make_error_code(c.error)};
        log_command_failure(&log, "play.start.failed", error);
        EXPECT_EQ(log.lines, c.lines);
    }
}

// With logging off there is no log to write to, and no failure may reach the standard streams
// instead: they are where the game's and the desktop's own output goes.
TEST(FailureLogging, WritesNothingAnywhereWhenLoggingIsOff) {
    testing::TempFolder temp;
    const auto captured = temp / "streams.txt";
    // Flushing before the redirect sends earlier buffered output to the real streams and not into
    // the capture file.
    std::fflush(stdout);
    std::fflush(stderr);
    // The original descriptors are kept so that 1 and 2 can be put back afterwards.
    const int saved_out = ::dup(1);
    const int saved_err = ::dup(2);
    const int into = ::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(into, 0);
    ::dup2(into, 1);
    ::dup2(into, 2);
    // Every kind, from 0 up to cancelled, is logged with a null log.
    for (int k = 0; k <= static_cast<int>(ErrorKind::cancelled); ++k)
        log_command_failure(nullptr, "settings.save.failed", launcher_error(static_cast<ErrorKind>(k), "x"));
    // A second flush pushes anything still buffered into the capture file before the streams are
    // restored.
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(saved_out, 1);
    ::dup2(saved_err, 2);
    ::close(saved_out);
    ::close(saved_err);
    ::close(into);
    // An empty file means no kind wrote anything to either stream.
    EXPECT_EQ(testing::read_text(captured), "");
}

}  // namespace
}  // namespace torvane
