/*
 * Tests the manifest path rules. normalize_manifest_path trims blanks, turns backslashes into
 * slashes and refuses absolute, drive, colon, dot, doubled-separator and empty forms;
 * is_safe_relative_path judges the text as given, without trimming; ManifestPathKeys takes keys
 * one at a time and refuses one that repeats an earlier key or makes a file of another key's
 * folder. Each test runs a table of named cases under SCOPED_TRACE.
 */
#include "patch/manifest_paths.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace torvane {
namespace {

TEST(NormalizeManifestPath, TrimsTurnsBackslashesAndRefusesUnsafeForms) {
    // An empty expected form marks a case the rule must refuse.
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
            // Every refusal is the same invalid-manifest error.
            EXPECT_EQ(result.error(), launcher_error(ErrorKind::invalidManifest, "Patch manifest contains an unsafe path."));
        } else {
            ASSERT_TRUE(result);
            EXPECT_EQ(*result, c.normalized);
        }
    }
}

TEST(SafeRelativePath, ExaminesTheTextAsItIs) {
    struct Case { std::string_view name; std::string_view path; bool safe; };
    // Slash and backslash both count as separators and nothing is trimmed, so a blank text is
    // refused rather than becoming empty; a dotted text such as a version is one segment.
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

TEST(ManifestPathKeys, RefusesDuplicatesAndAFileThatIsAFolderOfAnother) {
    struct Case { std::string_view name; std::vector<std::string> keys; std::size_t refused_at; };
    // SIZE_MAX stands for no refusal, as no case has that many keys.
    constexpr std::size_t kNone = SIZE_MAX;
    // Conflicts are judged on whole segments: "data" clashes with "data/a.bin" in either order,
    // but not with "database/a.bin", and "data.bin/x" passes because "data.bin" is not itself a
    // key.
    const Case cases[] = {
        {"distinct files", {"data/a.bin", "data/b.bin", "data.bin", "data-x/a"}, kNone},
        {"same path twice", {"data/a.bin", "data/a.bin"}, 1},
        {"the file first, then a file inside it", {"data", "data/a.bin"}, 1},
        {"a file inside first, then the folder as a file", {"data/a.bin", "data"}, 1},
        {"a deeper folder as a file", {"data/sub/a.bin", "x", "data/sub"}, 2},
        {"a file below a file two levels down", {"data/sub", "data/sub/deeper/a.bin"}, 1},
        {"a name that only starts like a file", {"data", "database/a.bin", "data.bin/x"}, kNone},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ManifestPathKeys keys(c.keys.size());
        std::size_t refused_at = kNone;
        for (std::size_t i = 0; i < c.keys.size() && refused_at == kNone; ++i)
            if (!keys.insert(c.keys[i])) refused_at = i;
        EXPECT_EQ(refused_at, c.refused_at);
    }
}

}  // namespace
}  // namespace torvane
