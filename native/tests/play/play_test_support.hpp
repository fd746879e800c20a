#pragma once

// What the play tests share: the fake game, its record, and waiting for a play record.
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "core/strict_json.hpp"
#include "run_program.hpp"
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

}  // namespace torvane::testing
