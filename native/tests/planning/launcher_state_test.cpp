/*
 * Checks how the launcher state is chosen, first through the pure decision and then through a full
 * refresh against temporary install roots. The decision takes an installed version marker, whether
 * the executable exists, the target version and a patch plan. The disk tests build a two-file
 * release in memory and lay out `.current` and `versions/<version>` by hand. They then run
 * launcher_state_for_plan on a one-thread runtime and read back the snapshot's state, action and
 * patch plan counts.
 */
#include "planning/launcher_state.hpp"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include "core/sha256.hpp"
#include "support/temp_folder.hpp"

namespace torvane {
namespace {

using testing::write_text;

// The target is 1.0.0-rc throughout. The RC case passes with a clean plan, so the version
// comparison ignores letter case, yet the same version with one file to remove still needs a
// repair.
TEST(LauncherStateDecision, FollowsTheTable) {
    const PatchPlan clean{};
    PatchPlan extra_file{};
    extra_file.removeFiles = 1;
    struct Case { std::string_view name; std::optional<std::string> installed; bool executable; PatchPlan plan; std::string_view state, action; };
    const Case cases[] = {
        {"nothing", std::nullopt, false, clean, "notInstalled", "INSTALL"},
        {"an executable without a marker", std::nullopt, true, clean, "repairRequired", "REPAIR"},
        {"a marker without an executable", "1.0.0", false, clean, "repairRequired", "REPAIR"},
        {"an older version", "0.9.0", true, extra_file, "updateAvailable", "UPDATE"},
        {"the same version in other letter case", "1.0.0-RC", true, clean, "ready", "PLAY"},
        {"the same version with a file to remove", "1.0.0-rc", true, extra_file, "repairRequired", "REPAIR"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decided = decide_launcher_state(c.installed, c.executable, "1.0.0-rc", c.plan);
        EXPECT_EQ(decided.state, c.state);
        EXPECT_EQ(decided.primary_action, c.action);
    }
}

// An install root in each state the refresh can find, against a release of two files.
class LauncherStateOnDisk : public ::testing::Test {
protected:
    ReleasePlan plan() const {
        ReleasePlan p;
        p.patch_manifest.version = "1.1.0";
        p.patch_manifest.executable = "bin\\game";
        // Two files of 4 and 6 bytes, 10 in all. The executable is named with a backslash while
        // the file list uses a slash, and the ready case below still finds it.
        p.client_manifest = ClientFileManifest{"1.1.0", "files", 10,
                                               {{"bin/game", "files/bin/game", 4, sha256_hex("game"), {}},
                                                {"data.pak", "files/data.pak", 6, sha256_hex("data!!"), {}}}};
        return p;
    }
    void install(const std::filesystem::path& folder, bool with_data = true) const {
        write_text(folder / "bin" / "game", "game");
        if (with_data) write_text(folder / "data.pak", "data!!");
    }
    // A failed refresh is reported here and turned into an empty snapshot, so the caller's
    // expectations fail instead of throwing.
    LauncherStateSnapshot refresh() {
        platform::Runtime runtime(1, 1);
        BuildConfig config;
        auto future = asio::co_spawn(runtime.io(), launcher_state_for_plan(runtime, config, root.path(), plan()),
                                     asio::use_future);
        auto snapshot = future.get();
        EXPECT_TRUE(snapshot) << snapshot.error().message;
        return snapshot.value_or(LauncherStateSnapshot{});
    }
    testing::TempFolder root;
};

TEST_F(LauncherStateOnDisk, NotInstalledDownloadsEverything) {
    const auto s = refresh();
    EXPECT_EQ(json::dump_compact(serialize_launcher_state(s)),
              R"({"state":"notInstalled","version":"1.1.0","installedVersion":null,"installPath":")" + root.path().string() +
                  R"(","primaryAction":"INSTALL","serviceStatus":"All systems operational","channel":"preview",)"
                  R"("patchPlan":{"retainedFiles":0,"downloadFiles":2,"removeFiles":0,"retainedBytes":0,"downloadBytes":10,)"
                  R"("reclaimableBytes":0,"requiredStagingBytes":10}})");
}

TEST_F(LauncherStateOnDisk, ReadyWhenTheActiveVersionMatchesEveryFile) {
    write_text(root / ".current", "1.1.0\n");
    install(root / "versions" / "1.1.0");
    const auto s = refresh();
    EXPECT_EQ(s.state, "ready");
    EXPECT_EQ(s.primaryAction, "PLAY");
    EXPECT_EQ(s.installedVersion, "1.1.0");
    // Fields follow the serialized order: both files are retained for 10 bytes and nothing is
    // fetched or removed, yet staging is still sized at the release's full 10 bytes.
    EXPECT_EQ(s.patchPlan, (PatchPlan{2, 0, 0, 10, 0, 0, 10}));
}

TEST_F(LauncherStateOnDisk, AnOlderVersionIsAnUpdateWhateverThePlanSays) {
    write_text(root / ".current", "1.0.0\n");
    install(root / "versions" / "1.0.0", false);
    write_text(root / "versions" / "1.0.0" / "old.bin", "12345");
    const auto s = refresh();
    EXPECT_EQ(s.state, "updateAvailable");
    // bin/game (4 bytes) is retained, data.pak (6) is downloaded and old.bin (5) is removed. The
    // state stays updateAvailable because the versions differ, unlike the same-version case in the
    // table.
    EXPECT_EQ(s.patchPlan, (PatchPlan{1, 1, 1, 4, 6, 5, 10}));
}

TEST_F(LauncherStateOnDisk, AnExtraFileInTheActiveVersionNeedsARepair) {
    write_text(root / ".current", "1.1.0\n");
    install(root / "versions" / "1.1.0");
    write_text(root / "versions" / "1.1.0" / "stray.txt", "x");
    const auto s = refresh();
    EXPECT_EQ(s.state, "repairRequired");
    EXPECT_EQ(s.patchPlan.removeFiles, 1u);
    // The stray one-byte file is both the one removal and the one reclaimable byte.
    EXPECT_EQ(s.patchPlan.reclaimableBytes, 1u);
}

TEST_F(LauncherStateOnDisk, AnExecutableInTheInstallRootAloneIsAFlatInstallationToRepair) {
    install(root.path());
    const auto s = refresh();
    EXPECT_EQ(s.state, "repairRequired");
    EXPECT_EQ(s.patchPlan.retainedFiles, 2u);  // the install root was inventoried as the version folder
}

TEST_F(LauncherStateOnDisk, AnUnreadableMarkerFailsTheRefresh) {
    std::filesystem::create_directories(root / ".current");
    platform::Runtime runtime(1, 1);
    // Calls launcher_state_for_plan directly because refresh() would replace the error with an
    // empty snapshot. A directory named .current cannot be read as the marker.
    auto future = asio::co_spawn(runtime.io(), launcher_state_for_plan(runtime, BuildConfig{}, root.path(), plan()),
                                 asio::use_future);
    EXPECT_EQ(future.get().error(), launcher_error(ErrorKind::installation, "Installed version marker could not be read."));
}

}  // namespace
}  // namespace torvane
