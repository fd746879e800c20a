/*
 * Checks `opening_size` for the preview channel's window settings against a table of work areas.
 * The expected sizes keep each side within the work area but never above the configured 1440 x 900
 * or below a 900 x 620 minimum.
 */
#include <gtest/gtest.h>

#include <string_view>

#include "shell/app_config.hpp"
#include "shell/window_size.hpp"

namespace torvane::shell {
namespace {

TEST(OpeningSize, FitsTheWorkAreaBetweenTheMinimumAndTheConfiguredSize) {
    const WindowConfig& window = application_config(ReleaseChannel::preview).window;
    // The table's expected sizes assume this configured size, so a change to the preview settings
    // fails here instead of in every case.
    ASSERT_EQ((WindowSize{window.width, window.height}), (WindowSize{1440, 900}));
    struct Case {
        std::string_view name;
        WindowSize work_area;
        WindowSize opens;
    };
    constexpr Case kCases[] = {
        {"a large screen keeps the configured size", {1920, 1080}, {1440, 900}},
        {"a screen of exactly the configured size", {1440, 900}, {1440, 900}},
        {"a handheld's 1280 x 800 screen", {1280, 800}, {1280, 800}},
        {"a 1440 x 900 screen less a 32 px panel", {1440, 868}, {1440, 868}},
        {"a 1366 x 768 laptop less a 32 px panel", {1366, 736}, {1366, 736}},
        {"only the height is short", {2560, 700}, {1440, 700}},
        {"a screen below the minimum keeps the minimum", {800, 600}, {900, 620}},
        {"one side below the minimum", {1024, 600}, {1024, 620}},
    };
    for (const Case& c : kCases) {
        // All cases share one EXPECT line, so each failure is labelled with its case's name.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(opening_size(window, c.work_area), c.opens);
    }
}

}  // namespace
}  // namespace torvane::shell
