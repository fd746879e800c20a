// The activation under every answer a file system gives to the flagged folder moves: the kernel's,
// a refusal of the flags (EINVAL, as exFAT through FUSE on Debian 12), and a driver that drops them
// and renames plainly (exfat-fuse 1.4: ENOTEMPTY for a folder with files, a success that replaced an
// empty folder). Whatever the answer, the new version ends up active with nothing left beside it,
// and a failed marker leaves the old folder and the old marker as they were.
#include "install/activation.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "install/file_operations.hpp"
#include "support/temp_folder.hpp"

namespace torvane {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempFolder;
using testing::write_text;

constexpr std::string_view kStagingName = ".staging-2.0-0123456789abcdef0123456789abcdef";

// What stands under the version's name before the activation.
enum class Before { nothing, empty_folder, folder_with_files };

template <class Value>
struct Named {
    std::string_view name;
    Value value;
};
constexpr Named<FlaggedRenames> kAnswers[] = {
    {"the kernel's flagged renames", FlaggedRenames::kernel},
    {"flags refused (EINVAL)", FlaggedRenames::refused},
    {"flags dropped: ENOTEMPTY, or success after replacing an empty folder", FlaggedRenames::flags_dropped},
};

constexpr Named<Before> kBefores[] = {
    {"no folder of the version", Before::nothing},
    {"an empty folder of the version", Before::empty_folder},
    {"the version's folder with files", Before::folder_with_files},
};

class Activation : public ::testing::Test {
protected:
    ~Activation() override { set_flagged_renames(FlaggedRenames::kernel); }

    fs::path versions() const { return root / "versions"; }
    fs::path staging() const { return versions() / kStagingName; }
    fs::path target() const { return versions() / "2.0"; }

    void lay_out(Before before) {
        fs::remove_all(root.path());
        fs::create_directories(root.path());
        write_text(root / ".current", "1.0\n");
        write_text(versions() / "1.0" / "game.bin", "the old game");
        write_text(staging() / "game.bin", "the new game");
        write_text(staging() / "data" / "a.pak", "new data");
        if (before == Before::empty_folder) fs::create_directories(target());
        if (before == Before::folder_with_files) write_text(target() / "game.bin", "a damaged game");
    }

    std::vector<std::string> names(const fs::path& folder) const {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(folder)) found.push_back(entry.path().filename().string());
        std::sort(found.begin(), found.end());
        return found;
    }

    TempFolder root;
};

TEST_F(Activation, EveryAnswerToTheFlaggedMovesEndsWithTheNewVersionActiveAndNothingBesideIt) {
    for (const auto& answer : kAnswers) {
        for (const auto& before : kBefores) {
            SCOPED_TRACE(std::string(answer.name) + ", " + std::string(before.name));
            lay_out(before.value);
            set_flagged_renames(answer.value);
            const auto activated = activate_staged_version(root.path(), "2.0", staging());
            ASSERT_TRUE(activated) << activated.error().message;
            EXPECT_EQ(read_text(root / ".current"), "2.0\n");
            EXPECT_EQ(read_text(target() / "game.bin"), "the new game");
            EXPECT_EQ(read_text(target() / "data" / "a.pak"), "new data");
            EXPECT_EQ(names(versions()), (std::vector<std::string>{"1.0", "2.0"}));
            EXPECT_EQ(names(root.path()), (std::vector<std::string>{".current", "versions"}));
        }
    }
}

// The marker cannot be replaced (a folder with a file stands at ".current"): the activation fails
// and every earlier step is undone, the replaced empty folder put back too.
TEST_F(Activation, AMarkerThatCannotBeReplacedLeavesTheOldFolderAndTheOldMarker) {
    for (const auto& answer : kAnswers) {
        for (const auto& before : kBefores) {
            SCOPED_TRACE(std::string(answer.name) + ", " + std::string(before.name));
            lay_out(before.value);
            fs::remove(root / ".current");
            write_text(root / ".current" / "kept", "not a marker");
            set_flagged_renames(answer.value);
            const auto activated = activate_staged_version(root.path(), "2.0", staging());
            ASSERT_FALSE(activated);
            EXPECT_EQ(activated.error().message, "Active version marker could not be replaced.");
            EXPECT_EQ(read_text(root / ".current" / "kept"), "not a marker");
            EXPECT_EQ(read_text(versions() / "1.0" / "game.bin"), "the old game");
            switch (before.value) {
                case Before::nothing:
                    EXPECT_FALSE(fs::exists(fs::symlink_status(target())));
                    break;
                case Before::empty_folder:
                    ASSERT_TRUE(fs::is_directory(fs::symlink_status(target())));
                    EXPECT_TRUE(fs::is_empty(target()));
                    break;
                case Before::folder_with_files:
                    EXPECT_EQ(names(target()), std::vector<std::string>{"game.bin"});
                    EXPECT_EQ(read_text(target() / "game.bin"), "a damaged game");
                    break;
            }
            const std::vector<std::string> left =
                before.value == Before::nothing ? std::vector<std::string>{"1.0"} : std::vector<std::string>{"1.0", "2.0"};
            EXPECT_EQ(names(versions()), left);
            EXPECT_EQ(names(root.path()), (std::vector<std::string>{".current", "versions"}));
        }
    }
}

}  // namespace
}  // namespace torvane
