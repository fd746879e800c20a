#pragma once

// What the play tests share: the fake game, its record, waiting for a play record, and what the
// process holds open.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/strict_json.hpp"
#include "support/poll.hpp"
#include "support/run_binary.hpp"
#include "support/recording_app.hpp"
#include "support/temp_folder.hpp"

namespace torvane::testing {

inline std::filesystem::path fake_game_binary() { return binary_dir() + "/tests/play/torvane-fake-game"; }

inline std::string fake_game_bytes() { return read_text(fake_game_binary()); }

// Waits until the app has seen a "play-state" event in one of the final states and returns it.
inline json::Value wait_for_final_play_state(RecordingApp& app, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto final_state = [](const RecordingApp::Event& event) {
        if (event.first != "play-state") return false;
        const std::string state = event.second["state"].get<std::string>();
        return state == "exited" || state == "failed" || state == "idle";
    };
    const auto events = app.wait_for_events(
        [&](const std::vector<RecordingApp::Event>& seen) { return std::any_of(seen.begin(), seen.end(), final_state); }, limit);
    const auto found = std::find_if(events.begin(), events.end(), final_state);
    return found == events.end() ? json::Value() : found->second;
}

// The paths this process holds open.
inline std::vector<std::filesystem::path> open_paths() {
    std::vector<std::filesystem::path> paths;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), error);
        if (!error) paths.push_back(target);
    }
    return paths;
}

// Whether this process holds anything open inside `folder`, the folder itself included: a play
// session holds its leased files until it has ended.
inline bool holds_anything_in(const std::filesystem::path& folder) {
    for (const auto& path : open_paths()) {
        const auto [end, ignored] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
        if (end == folder.end()) return true;
    }
    return false;
}

// The ways an installed version folder stops matching its signed release, each with the refusal
// the play start gives it before any ticket is requested.
struct BrokenInstallation {
    std::string_view name;
    std::function<void(const std::filesystem::path& version_dir)> change;
    std::string message;
};

inline std::vector<BrokenInstallation> broken_installations() {
    return {
        {"a stray file", [](const std::filesystem::path& v) { write_text(v / "stray.log", "x"); },
         "The active game version failed verification and must be repaired."},
        {"a changed game file", [](const std::filesystem::path& v) { write_text(v / "data" / "a.pak", "first data paCK"); },
         "A signed game file changed during launch verification."},
    };
}

}  // namespace torvane::testing
