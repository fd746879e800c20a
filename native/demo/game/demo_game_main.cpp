// The demo release's game: it reads its launch channel as a game does and shows that the ticket was
// handed over (never the ticket itself), then closes by itself. Exit 0 after a handoff, 3 without one,
// 4 when the report it was asked for could not be written.
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "game/game_report.hpp"
#include "game/game_screen.hpp"
#include "game/launch_channel.hpp"

namespace {

namespace demo = torvane::demo;

constexpr const char* kSecondsVariable = "TORVANE_DEMO_GAME_SECONDS";
constexpr const char* kReportVariable = "TORVANE_DEMO_GAME_REPORT";
constexpr std::chrono::seconds kDefaultSeconds{10};
constexpr std::chrono::seconds kMaxSeconds{24 * 60 * 60};

constexpr int kExitHandedOver = 0;
constexpr int kExitNoHandoff = 3;
constexpr int kExitNoReport = 4;

// TORVANE_DEMO_GAME_SECONDS as a whole number of seconds up to a day; otherwise the default.
std::chrono::seconds shown_seconds() {
    const char* text = std::getenv(kSecondsVariable);
    if (text == nullptr || *text == '\0') return kDefaultSeconds;
    const std::string_view value = text;
    long long seconds = -1;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
    if (error != std::errc() || end != value.data() + value.size() || seconds < 0 || seconds > kMaxSeconds.count()) {
        std::fprintf(stderr, "torvane-demo-game: %s is not a whole number of seconds up to a day; using %lld.\n",
                     kSecondsVariable, static_cast<long long>(kDefaultSeconds.count()));
        return kDefaultSeconds;
    }
    return std::chrono::seconds(seconds);
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    // First of all: the launcher gives the game only a few seconds to connect.
    const auto handoff = demo::receive_launch_handoff(arguments);
    const auto seconds = shown_seconds();

    int code = handoff ? kExitHandedOver : kExitNoHandoff;
    if (const char* report = std::getenv(kReportVariable); report != nullptr && *report != '\0') {
        auto written = demo::write_game_report(report, demo::game_report(handoff, arguments));
        if (!written) {
            std::fprintf(stderr, "torvane-demo-game: %s\n", written.error().message.c_str());
            if (handoff) code = kExitNoReport;
        }
    }

    const demo::GameScreen screen = demo::game_screen(handoff);
    std::FILE* out = handoff ? stdout : stderr;
    std::fprintf(out, "torvane-demo-game: %s\n", screen.heading.c_str());
    for (const std::string& line : screen.lines) std::fprintf(out, "  %s\n", line.c_str());
    std::fflush(out);

    demo::show_game_screen(screen, seconds);
    return code;
}
