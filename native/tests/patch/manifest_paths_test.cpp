#include "patch/manifest_paths.hpp"

#include <gtest/gtest.h>

namespace torvane {
namespace {

TEST(NormalizeManifestPath, TrimsTurnsBackslashesAndRefusesUnsafeForms) {
    struct Case { std::string_view name; std::string_view path; std::string_view normalized; };  // "" = refused
    const Case cases[] = {
        {"plain", "bin/Game.x86_64", "bin/Game.x86_64"},
        {"backslashes and blanks around", "  data\\maps\\one.pak \t", "data/maps/one.pak"},
        {"letter case kept", "Data/Maps", "Data/Maps"},
        {"dots inside a name", "a..b/.hidden", "a..b/.hidden"},
        {"leading slash", "/etc/passwd", ""},
        {"leading backslash", "\\share\\x", ""},
        {"drive letter", "C:/Games/x", ""},
        {"colon anywhere", "data/a:b", ""},
        {"parent segment", "data/../../x", ""},
        {"dot segment", "./x", ""},
        {"two separators in a row", "data//x", ""},
        {"trailing separator", "data/", ""},
        {"only white space", " \t ", ""},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = normalize_manifest_path(c.path);
        if (c.normalized.empty()) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), launcher_error(ErrorKind::invalidManifest, "Patch manifest contains an unsafe path."));
        } else {
            ASSERT_TRUE(result);
            EXPECT_EQ(*result, c.normalized);
        }
    }
}

TEST(SafeRelativePath, ExaminesTheTextAsItIs) {
    struct Case { std::string_view name; std::string_view path; bool safe; };
    const Case cases[] = {
        {"plain", "bin/Game", true},
        {"backslash separated", "bin\\Game", true},
        {"version text", "1.4.2", true},
        {"blank", "  ", false},
        {"leading slash", "/bin", false},
        {"leading backslash", "\\bin", false},
        {"colon", "a:b", false},
        {"two separators", "bin//Game", false},
        {"mixed separators in a row", "bin\\/Game", false},
        {"lone dot", ".", false},
        {"parent", "..\\x", false},
        {"trailing separator", "bin/", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_safe_relative_path(c.path), c.safe);
    }
}

}  // namespace
}  // namespace torvane
