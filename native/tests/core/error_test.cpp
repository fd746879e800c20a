#include "core/error.hpp"

#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/strict_json.hpp"

namespace torvane {
namespace {

TEST(ErrorRecord, WithoutRetryAfterHasKindAndMessageOnly) {
    const auto record = serialize_command_error(launcher_error(ErrorKind::diskFull, "Not enough free space."));
    EXPECT_EQ(json::dump_compact(record), R"({"kind":"diskFull","message":"Not enough free space."})");
}

TEST(ErrorRecord, RetryAfterComesLastAsAnInteger) {
    LauncherError error = launcher_error(ErrorKind::rateLimited, "Too many attempts. Try again when the timer ends.");
    error.retry_after_seconds = 18446744073709551615ULL;
    EXPECT_EQ(json::dump_compact(serialize_command_error(error)),
              R"({"kind":"rateLimited","message":"Too many attempts. Try again when the timer ends.",)"
              R"("retryAfterSeconds":18446744073709551615})");
}

TEST(ErrorRecord, MessageTextIsEscapedNotInterpreted) {
    const auto record = serialize_command_error(launcher_error(ErrorKind::service, "a \"quoted\" <b>line</b>\n"));
    EXPECT_EQ(json::dump_compact(record), R"({"kind":"service","message":"a \"quoted\" <b>line</b>\n"})");
}

TEST(ErrorKinds, EveryKindHasItsOwnCamelCaseText) {
    std::set<std::string_view> seen;
    for (int k = 0; k <= static_cast<int>(ErrorKind::cancelled); ++k) {
        const auto text = error_kind_text(static_cast<ErrorKind>(k));
        EXPECT_TRUE(seen.insert(text).second) << text;
        ASSERT_FALSE(text.empty());
        EXPECT_TRUE(text[0] >= 'a' && text[0] <= 'z') << text;
    }
    EXPECT_EQ(seen.size(), 39u);
    EXPECT_EQ(error_kind_text(ErrorKind::verificationInvalidOrExpired), "verificationInvalidOrExpired");
    EXPECT_EQ(error_kind_text(ErrorKind::invalidResponse), "invalidResponse");
}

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
    error.retry_after_seconds = 5;
    log_command_failure(&log, "play.start.failed", error);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].first, "play.start.failed");
    EXPECT_EQ(log.lines[0].second, "operationActive");
}

TEST(FailureLogging, DoesNothingWhenLoggingIsOff) {
    log_command_failure(nullptr, "settings.save.failed", launcher_error(ErrorKind::settings, "x"));
    SUCCEED();
}

}  // namespace
}  // namespace torvane
