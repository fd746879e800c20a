// The headless driver as tests and scripts use it: one JSON object per line in and out.
#include <gtest/gtest.h>

#include "core/strict_json.hpp"
#include "support/run_binary.hpp"
#include "support/temp_folder.hpp"

namespace torvane {
namespace {

using testing::TempFolder;

class HeadlessDriver : public ::testing::Test {
protected:
    testing::BinaryRun run(std::string_view input) {
        return testing::run_binary(temp.path(), "torvane-cli", input, {"XDG_DATA_HOME=" + (temp / "data").string()});
    }
    TempFolder temp;
};

TEST_F(HeadlessDriver, AnswersBootstrapOnOneLine) {
    const auto result = run(R"({"command":"bootstrap","args":{}})" "\n");
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, R"({"reply":"bootstrap","ok":true,"value":{"channel":"preview","state":"loginRequired"}})" "\n");
}

TEST_F(HeadlessDriver, RefusalsErrorsAndInvalidLinesEachGetTheirOwnForm) {
    const auto result = run(
        "{\"command\":\"Bootstrap\"}\n"
        "not json\n"
        "{\"command\":\"update_settings\",\"args\":{}}\n"
        "{\"command\":\"update_settings\",\"args\":{\"settings\":{\"installRoot\":\"relative\",\"bandwidthLimitKbps\":0,"
        "\"downloadWhilePlaying\":true,\"automaticUpdates\":true,\"updateWindow\":\"02:00-08:00\",\"startWithWindows\":false,"
        "\"launchBehavior\":\"minimize\",\"notificationsEnabled\":true,\"notifyUpdates\":true,\"notifyMaintenance\":true,"
        "\"language\":\"English\",\"reducedMotion\":false,\"highContrast\":false,\"textScale\":100}}}\n"
        "{\"await\":\"replies\"}\n"
        "{\"command\":\"get_download_state\"}\n");
    EXPECT_EQ(result.exit_code, 0);
    std::vector<json::Value> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = result.out.find('\n', start)) != std::string::npos; start = end + 1) {
        auto line = json::parse_strict(result.out.substr(start, end - start));
        ASSERT_TRUE(line) << result.out;
        lines.push_back(*line);
    }
    ASSERT_EQ(lines.size(), 5u) << result.out;
    EXPECT_EQ(lines[0]["reply"], "Bootstrap");
    EXPECT_EQ(lines[0]["refused"], "command Bootstrap not found");
    EXPECT_EQ(lines[1], json::Value({{"invalid", "not json"}}));
    EXPECT_TRUE(lines[2]["refused"].is_string());
    EXPECT_EQ(json::dump_compact(lines[3]),
              R"({"reply":"update_settings","ok":false,"error":{"kind":"validation","message":"Install location must be an absolute path."}})");
    EXPECT_EQ(lines[4]["value"]["state"], "idle");

    const std::string log = testing::read_text(temp / "data" / "Torvane" / "Launcher-Preview" / "logs" / "launcher.log");
    EXPECT_NE(log.find(R"("event":"launcher.started","code":"ok")"), std::string::npos);
    EXPECT_NE(log.find(R"("event":"settings.save.failed","code":"validation")"), std::string::npos);
}

TEST_F(HeadlessDriver, AnEventWaitWithNoEventTimesOutAndGoesOn) {
    const auto result = run(
        R"({"await":"download-state","states":["completed"],"timeoutMs":50})" "\n"
        R"({"command":"bootstrap"})" "\n");
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out.substr(0, result.out.find('\n')), R"({"timeout":"download-state"})");
}

}  // namespace
}  // namespace torvane
