#pragma once

// What the torvane-cli tests against nginx share: the environment of a test build pointed at the
// test release host, the record states in the driver's output, and nginx's count of game files.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/cli_driver.hpp"
#include "support/temp_folder.hpp"

namespace torvane::testing {

// A torvane-cli of a test build with its own home, data and runtime folders under `temp` (the
// runtime folder must exist, private), pointed at the release host, its CA and trust file.
inline std::vector<std::string> cli_test_environment(const std::filesystem::path& temp, const std::string& release_host,
                                                     const std::filesystem::path& ca_file,
                                                     const std::filesystem::path& trust_file) {
    return {
        "PATH=/usr/bin:/bin",
        "HOME=" + (temp / "home").string(),
        "XDG_DATA_HOME=" + (temp / "data").string(),
        "XDG_RUNTIME_DIR=" + (temp / "run").string(),
        "TORVANE_TEST_ACCOUNT_SERVICE=https://api.torvane.example",
        "TORVANE_TEST_RELEASE_HOST=" + release_host,
        "TORVANE_TEST_REALTIME_HOST=play.torvane.example",
        "TORVANE_TEST_CA_FILE=" + ca_file.string(),
        "TORVANE_TEST_TRUST_FILE=" + trust_file.string(),
    };
}

// Whether the output holds the event with one of the states.
inline bool has_state(const Lines& lines, std::string_view event, std::initializer_list<std::string_view> states) {
    return std::any_of(lines.begin(), lines.end(), [&](const json::Value& line) {
        if (line.value("event", "") != event) return false;
        const std::string state = line["payload"]["state"].get<std::string>();
        return std::find(states.begin(), states.end(), state) != states.end();
    });
}

// Requests for game files ("/preview/files/...") in nginx's access log, once the count has stopped
// changing: nginx writes a request's line only after its answer.
inline std::size_t logged_game_file_requests(const std::filesystem::path& access_log) {
    auto count = [&] {
        const std::string log = read_text(access_log);
        std::size_t found = 0;
        for (std::size_t at = 0; (at = log.find(" /preview/files/", at)) != std::string::npos; ++at) ++found;
        return found;
    };
    std::size_t seen = count();
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const std::size_t again = count();
        if (again == seen) return seen;
        seen = again;
    }
}

}  // namespace torvane::testing
