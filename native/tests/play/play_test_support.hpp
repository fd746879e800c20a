#pragma once

// What the play tests share: the fake game, its record, and waiting for a play record.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/strict_json.hpp"
#include "support/run_binary.hpp"
#include "support/recording_app.hpp"
#include "support/temp_folder.hpp"

namespace torvane::testing {

inline std::filesystem::path fake_game_binary() { return binary_dir() + "/tests/play/torvane-fake-game"; }

inline std::string fake_game_bytes() { return read_text(fake_game_binary()); }

// Waits until the app has seen a "play-state" event in one of the final states and returns it.
inline json::Value wait_for_final_play_state(RecordingApp& app, std::chrono::seconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        {
            auto events = app.snapshot_events();
            for (const auto& [name, payload] : events) {
                if (name != "play-state") continue;
                const std::string state = payload["state"].get<std::string>();
                if (state == "exited" || state == "failed" || state == "idle") return payload;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return json::Value();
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
