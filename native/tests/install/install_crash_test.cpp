// An installation stopped at every file operation, as a crash or a power cut would stop it: the
// real torvane-cli of a test build ends itself right after its Nth create, write, flush, rename or
// removal, for every N of the installation. After each stop a new process must find the old version
// or the new one, and its installation must complete without fetching anything again and leave no
// staging folder, backup or temporary marker behind.
#include "cli_installation.hpp"

namespace torvane {
namespace {

namespace fs = std::filesystem;
using namespace testing;

constexpr int kMostOperations = 500;

struct Scenario {
    std::string_view name;
    Start start;
    std::vector<std::string> versions_after;
    Moves moves = Moves::flagged;
};

void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

class InstallCrash : public CliInstallation, public ::testing::WithParamInterface<Scenario> {
protected:
    InstallCrash() { moves = GetParam().moves; }
    void lay_out_start() { lay_out(GetParam().start); }
    void expect_new_version_only() const { CliInstallation::expect_new_version_only(GetParam().versions_after); }
};

TEST_P(InstallCrash, EveryStopLeavesTheOldOrTheNewVersionAndTheNextRunCompletesWithoutFetchingAgain) {
    // The refresh before anything happened and after a whole installation: after a stop, the next
    // refresh must give one of these two.
    lay_out_start();
    auto reference = start_cli();
    const json::Value before = reference->call("refresh_launcher_state")["value"];
    ASSERT_TRUE(download_and_apply(*reference));
    ASSERT_TRUE(has_state(reference->lines, "install-state", {"completed"})) << json::Value(reference->lines).dump();
    const json::Value after = reference->call("refresh_launcher_state")["value"];
    reference->finish();
    ASSERT_EQ(after["state"], "ready") << after;
    expect_new_version_only();

    int stops = 0;
    for (int n = 1; n <= kMostOperations; ++n) {
        SCOPED_TRACE("stopped after file operation " + std::to_string(n));
        lay_out_start();
        auto stopped = start_cli(n);
        EXPECT_EQ(stopped->call("refresh_launcher_state")["value"], before);
        const bool completed = download_and_apply(*stopped);
        stopped->finish(completed ? 0 : kStoppedStatus);
        if (completed) break;
        ++stops;
        const std::size_t fetched = game_file_requests();

        auto next = start_cli();
        // In the plain order the version's folder is away for a moment, between its move to the
        // backup and the staging folder's move in: the next planning puts the backup back first.
        const json::Value found = next->call("refresh_launcher_state")["value"];
        EXPECT_TRUE(found == before || found == after) << found;
        ASSERT_TRUE(download_and_apply(*next)) << json::Value(next->lines).dump();
        EXPECT_TRUE(has_state(next->lines, "install-state", {"completed"})) << json::Value(next->lines).dump();
        EXPECT_EQ(next->call("refresh_launcher_state")["value"], after);
        next->finish();
        EXPECT_EQ(game_file_requests(), fetched) << "the next run fetched a game file again";
        expect_new_version_only();
        if (HasFailure()) break;
    }
    EXPECT_GT(stops, 10);
    EXPECT_LT(stops, kMostOperations);
    std::cout << GetParam().name << ": stopped at " << stops << " file operations\n";
    RecordProperty("interruption_points", stops);
}

// A game file replaced by a link to a good copy is not part of the installation: the refresh offers
// a repair, and the repair takes the file from its download and makes it a regular file again.
TEST_F(CliInstallation, AGameFileReplacedByALinkIsRepaired) {
    lay_out(Start::nothingInstalled);
    testing::ReleaseSigning::install(root(), "2.0", newer, kNew);
    const fs::path pack = root() / "versions" / "2.0" / "data" / "a.pak";
    write_text(temp / "good-copy.pak", "first data pack");
    fs::remove(pack);
    fs::create_symlink(temp / "good-copy.pak", pack);

    auto cli = start_cli();
    const json::Value offered = cli->call("refresh_launcher_state")["value"];
    EXPECT_EQ(offered["primaryAction"], "REPAIR") << offered;
    EXPECT_EQ(offered["patchPlan"]["downloadFiles"], 1) << offered;
    ASSERT_TRUE(download_and_apply(*cli));
    EXPECT_TRUE(has_state(cli->lines, "install-state", {"completed"})) << json::Value(cli->lines).dump();
    EXPECT_EQ(cli->call("refresh_launcher_state")["value"]["primaryAction"], "PLAY");
    cli->finish();

    EXPECT_EQ(fs::symlink_status(pack).type(), fs::file_type::regular);
    EXPECT_EQ(read_text(temp / "good-copy.pak"), "first data pack");
    expect_new_version_only({"2.0"});
}

INSTANTIATE_TEST_SUITE_P(
    Installations, InstallCrash,
    ::testing::Values(Scenario{"upgrade", Start::olderVersionInstalled, {"1.0", "2.0"}},
                      Scenario{"repair", Start::sameVersionDamaged, {"2.0"}},
                      Scenario{"fresh", Start::nothingInstalled, {"2.0"}},
                      Scenario{"upgradeInPlainOrder", Start::olderVersionInstalled, {"1.0", "2.0"}, Moves::plain},
                      Scenario{"repairInPlainOrder", Start::sameVersionDamaged, {"2.0"}, Moves::plain},
                      Scenario{"freshInPlainOrder", Start::nothingInstalled, {"2.0"}, Moves::plain},
                      Scenario{"repairWithFlagsDropped", Start::sameVersionDamaged, {"2.0"}, Moves::flagsDropped},
                      Scenario{"upgradeOverAnEmptyFolderWithFlagsDropped", Start::olderVersionAndEmptyNewFolder,
                               {"1.0", "2.0"}, Moves::flagsDropped}),
    [](const ::testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace torvane
