#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "game/launch_channel.hpp"

namespace torvane::demo {

// What the demo game shows: a heading and lines of plain text.
struct GameScreen {
    std::string heading;
    std::vector<std::string> lines;
};

// "Launch ticket received" with the launch session id, the backend address and the ticket's length
// and the first 8 digits of its SHA-256; or "No launch ticket" with the reason.
GameScreen game_screen(const Result<LaunchHandoff>& handoff);

// Shows the screen in a window titled "Torvane demo game" with a "Quit" button, until the player quits
// or closes it or `seconds` have passed. Without a display it only waits `seconds`.
void show_game_screen(const GameScreen& screen, std::chrono::seconds seconds);

}  // namespace torvane::demo
