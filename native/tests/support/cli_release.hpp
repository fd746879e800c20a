#pragma once

// What the torvane-cli tests against nginx share: the folder a run needs, the record states in the
// driver's output and nginx's count of game files.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "signed_release.hpp"
#include "support/cli_driver.hpp"
#include "support/temp_folder.hpp"

namespace torvane::testing {

// What a torvane-cli run with `release_host_environment(folder, …)` needs before it starts: its
// runtime folder, private to its owner as a session's is, and the trust file "trust.json" naming
// the preview channel's key, which `signing` then holds.
inline void prepare_cli_folder(const std::filesystem::path& folder, ReleaseSigning& signing) {
    std::filesystem::create_directories(folder / "run");
    std::filesystem::permissions(folder / "run", std::filesystem::perms::owner_all);
    signing.add_preview_channel_key();
    signing.write_trust_file(folder / "trust.json");
}

// Whether the output holds the event with one of the states.
inline bool has_state(const Lines& lines, std::string_view event, std::initializer_list<std::string_view> states) {
    return std::any_of(lines.begin(), lines.end(), [&](const json::Value& line) {
        if (line.value("event", "") != event) return false;
        const std::string state = line["payload"]["state"].get<std::string>();
        return std::find(states.begin(), states.end(), state) != states.end();
    });
}

// Requests for game files ("/preview/files/...") in an access log.
inline std::size_t game_file_requests_in(const std::string& log) {
    std::size_t found = 0;
    for (std::size_t at = 0; (at = log.find(" /preview/files/", at)) != std::string::npos; ++at) ++found;
    return found;
}

}  // namespace torvane::testing
