// The headless driver as tests and scripts use it: one JSON object per line in and out.
#include <gtest/gtest.h>

#include "core/strict_json.hpp"
#include "support/run_binary.hpp"
#include "support/temp_folder.hpp"

namespace torvane {
namespace {

using testing::TempFolder;

// Each test gets its own TempFolder, and run points XDG_DATA_HOME at its "data" subfolder, so the
// launcher's data and log land there and nothing carries over between tests.
class HeadlessDriver : public ::testing::Test {
protected:
    // Hands the folder, the whole input text and the one environment entry to run_binary; each
    // call starts a new torvane-cli process, so state carries over only through the data folder.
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

// Six input lines give five answers: the refusal for "Bootstrap", the echo of "not json", the
// refusal of update_settings without settings, the validation error for the relative installRoot,
// and the download state; the await line adds no line of its own.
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
    // Each pass takes the text up to the next '\n' and moves start past it; text after the last
    // '\n' is never parsed, so every complete line must be strict JSON.
    for (std::size_t end; (end = result.out.find('\n', start)) != std::string::npos; start = end + 1) {
        auto line = json::parse_strict(result.out.substr(start, end - start));
        ASSERT_TRUE(line) << result.out;
        lines.push_back(*line);
    }
    ASSERT_EQ(lines.size(), 5u) << result.out;
    EXPECT_EQ(lines[0]["reply"], "Bootstrap");
    // Command names match case-sensitively: "Bootstrap" is not found, and the reply carries the
    // name as it was sent.
    EXPECT_EQ(lines[0]["refused"], "command Bootstrap not found");
    EXPECT_EQ(lines[1], json::Value({{"invalid", "not json"}}));
    EXPECT_TRUE(lines[2]["refused"].is_string());
    // Comparing the compact dump pins the key order reply, ok, error as well as the values.
    EXPECT_EQ(json::dump_compact(lines[3]),
              R"({"reply":"update_settings","ok":false,"error":{"kind":"validation","message":"Install location must be an absolute path."}})");
    EXPECT_EQ(lines[4]["value"]["state"], "idle");

    // The log sits under XDG_DATA_HOME/Torvane/Launcher-Preview/logs; the start and the failed
    // save are both written with their code.
    const std::string log = testing::read_text(temp / "data" / "Torvane" / "Launcher-Preview" / "logs" / "launcher.log");
    EXPECT_NE(log.find(R"("event":"launcher.started","code":"ok")"), std::string::npos);
    EXPECT_NE(log.find(R"("event":"settings.save.failed","code":"validation")"), std::string::npos);
}

// Same split as the loop above, but it keeps the raw text, so tests can compare exact bytes, key
// order and escaping included; a last line without '\n' is dropped.
std::vector<std::string> output_lines(const std::string& out) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(out.substr(start, end - start));
    return lines;
}

// A line that is no request is invalid; a call that names its command is answered under that name,
// refused when its argument is not an object, as the window refuses it.
TEST_F(HeadlessDriver, InvalidLinesAndRefusedCallsAreTold) {
    // An empty answer means only the reply name and a text refusal are checked, as the
    // update_settings refusal text is not pinned.
    struct Case { std::string_view name; std::string line; std::string answer; };
    // A call with a text command but args that are no object is answered under its name with this
    // refusal, while a command that is no text makes the line invalid; key order does not matter,
    // as the args-first case shows.
    const std::string malformed = R"({"reply":"bootstrap","refused":"The call is not a command name with an argument object."})";
    const Case cases[] = {
        {"not JSON", "not json", R"({"invalid":"not json"})"},
        {"an empty object", "{}", R"({"invalid":"{}"})"},
        {"not an object", "[1]", R"({"invalid":"[1]"})"},
        {"a command name that is no text", R"({"command":5})", R"({"invalid":"{\"command\":5}"})"},
        {"an await with no states", R"({"await":"download-state"})", R"({"invalid":"{\"await\":\"download-state\"}"})"},
        {"arguments in an array", R"({"command":"bootstrap","args":[]})", malformed},
        {"arguments of null", R"({"command":"bootstrap","args":null})", malformed},
        {"an unknown command", R"({"command":"nothing"})", R"({"reply":"nothing","refused":"command nothing not found"})"},
        {"a command that refuses its arguments", R"({"command":"update_settings","args":{}})", ""},
        {"arguments before the command", R"({"args":[],"other":{"deep":[[]]},"command":"bootstrap"})", malformed},
        {"a key twice", R"({"command":"bootstrap","command":"bootstrap"})",
         R"({"invalid":"{\"command\":\"bootstrap\",\"command\":\"bootstrap\"}"})"},
        {"a state that is no text", R"({"await":"download-state","states":["idle",1],"timeoutMs":0})",
         R"({"invalid":"{\"await\":\"download-state\",\"states\":[\"idle\",1],\"timeoutMs\":0}"})"},
        {"a time limit past 32 bits", R"({"timeoutMs":4294967296,"await":"download-state","states":[]})",
         R"({"invalid":"{\"timeoutMs\":4294967296,\"await\":\"download-state\",\"states\":[]}"})"},
        {"a wait with its keys in another order", R"({"timeoutMs":0,"states":["completed"],"await":"download-state"})",
         R"({"timeout":"download-state"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts a fresh process, and each single line must draw exactly one line back;
        // invalid lines come back as the raw line inside a JSON string.
        const auto lines = output_lines(run(c.line + "\n").out);
        ASSERT_EQ(lines.size(), 1u);
        if (!c.answer.empty()) {
            EXPECT_EQ(lines[0], c.answer);
        } else {
            auto answer = json::parse_strict(lines[0]);
            ASSERT_TRUE(answer);
            EXPECT_EQ((*answer)["reply"], "update_settings");
            EXPECT_TRUE((*answer)["refused"].is_string());
        }
    }
}

// A line is read up to 1 MiB; a longer one is answered briefly, never echoed, and the next line is
// read as usual.
TEST_F(HeadlessDriver, ALineIsReadUpToItsLimit) {
    // kLimit is 1048576 bytes, not counting the '\n'. The call is 23 bytes, so padding it with
    // kLimit - 23 spaces makes exactly 1048576 bytes, still parsed because the spaces are JSON
    // whitespace; one more space is refused.
    constexpr std::size_t kLimit = 1024 * 1024;
    const std::string call = R"({"command":"bootstrap"})";
    const std::string reply = R"({"reply":"bootstrap","ok":true,"value":{"channel":"preview","state":"loginRequired"}})";
    const std::string too_long = R"({"invalid":"The line is longer than 1048576 bytes."})";
    struct Case { std::string_view name; std::string line; std::string answer; };
    const Case cases[] = {
        {"a call just under the limit", call + std::string(kLimit - 1 - call.size(), ' '), reply},
        {"a call at the limit", call + std::string(kLimit - call.size(), ' '), reply},
        {"a call one byte over", call + std::string(kLimit + 1 - call.size(), ' '), too_long},
        {"8 MiB that are not JSON", std::string(8 * kLimit, 'x'), too_long},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The normal call after each long line shows the reader resumes at the next '\n': the 8
        // MiB line draws one short answer, not several, and the call is still answered.
        const auto result = run(c.line + "\n" + call + "\n");
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(output_lines(result.out), (std::vector<std::string>{c.answer, reply}));
    }
    // The last line may end without a line end.
    EXPECT_EQ(output_lines(run(std::string(kLimit + 1, 'x')).out), std::vector<std::string>{too_long});
}

TEST_F(HeadlessDriver, AnEventWaitWithNoEventTimesOutAndGoesOn) {
    const auto result = run(
        R"({"await":"download-state","states":["completed"],"timeoutMs":50})" "\n"
        R"({"command":"bootstrap"})" "\n");
    EXPECT_EQ(result.exit_code, 0);
    // No download state reaches "completed" within 50 ms, so the first answer is the timeout, and
    // the process still exits with 0.
    EXPECT_EQ(result.out.substr(0, result.out.find('\n')), R"({"timeout":"download-state"})");
}

}  // namespace
}  // namespace torvane
