// torvane-cli on the systems players run: system calls refused as older kernels, container profiles
// and network file systems refuse them (a seccomp filter installed before torvane-cli starts), and
// the folders of the layout replaced by links to folders elsewhere. Each case must install, upgrade
// and repair as on any other machine, fetch nothing twice and leave nothing behind.
#include "cli_installation.hpp"

namespace torvane {
namespace {

namespace fs = std::filesystem;
using namespace testing;

struct Refused {
    std::string_view name;
    std::vector<std::string> calls;
    std::vector<std::string> notices;  // each told exactly once on standard error
};


struct OlderSystemCase {
    Refused refused;
    Start start;
    std::vector<std::string> versions_after;
};

void PrintTo(const OlderSystemCase& tested, std::ostream* out) {
    *out << tested.refused.name << "/" << static_cast<int>(tested.start);
}

const std::string kOpenatWalk = "openat2 is refused";
const std::string kPlainRenames = "renameat2 is refused";
const std::string kNoLocks = "folder locks are refused";

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

class OlderSystems : public CliInstallation, public ::testing::WithParamInterface<OlderSystemCase> {
protected:
    OlderSystems() { refused_calls = GetParam().refused.calls; }
};

TEST_P(OlderSystems, TheGameIsSeenInstallsAndIsPlayableWithNothingFetchedTwice) {
    const OlderSystemCase& tested = GetParam();
    lay_out(tested.start);
    auto cli = start_cli();
    const json::Value before = cli->call("refresh_launcher_state")["value"];
    if (tested.start == Start::olderVersionInstalled) {
        // The installed version is seen whole: an update that keeps the unchanged files.
        EXPECT_EQ(before["primaryAction"], "UPDATE") << before;
        EXPECT_EQ(before["patchPlan"]["retainedFiles"], 2) << before;
        EXPECT_EQ(before["patchPlan"]["downloadFiles"], 2) << before;
    } else if (tested.start == Start::sameVersionDamaged) {
        EXPECT_EQ(before["primaryAction"], "REPAIR") << before;
        EXPECT_EQ(before["patchPlan"]["downloadFiles"], 1) << before;
    }
    ASSERT_TRUE(download_and_apply(*cli)) << json::Value(cli->lines).dump();
    EXPECT_TRUE(has_state(cli->lines, "install-state", {"completed"})) << json::Value(cli->lines).dump();
    const std::size_t fetched = game_file_requests();
    const json::Value after = cli->call("refresh_launcher_state")["value"];
    EXPECT_EQ(after["state"], "ready") << after;
    EXPECT_EQ(after["primaryAction"], "PLAY") << after;
    cli->finish();

    EXPECT_EQ(fetched, static_cast<std::size_t>(before["patchPlan"]["downloadFiles"].get<int>()));
    expect_new_version_only(tested.versions_after);
    for (const std::string& notice : tested.refused.notices)
        EXPECT_EQ(occurrences(cli_errors(), notice), 1u) << cli_errors();
}

std::string older_system_case_name(const ::testing::TestParamInfo<OlderSystemCase>& info) {
    const std::string_view starts[] = {"Upgrade", "Repair", "Fresh"};
    return std::string(info.param.refused.name) + std::string(starts[static_cast<int>(info.param.start)]);
}

const Refused kOpenat2Missing{"openat2Missing", {"openat2=ENOSYS"}, {kOpenatWalk}};
const Refused kOpenat2Forbidden{"openat2Forbidden", {"openat2=EPERM"}, {kOpenatWalk}};
const Refused kRenameat2Forbidden{"renameat2Forbidden", {"renameat2=EPERM"}, {kPlainRenames}};
const Refused kNoLocksOnTheShare{"flockWithoutLocks", {"flock=ENOLCK"}, {kNoLocks}};
const Refused kAllOfThem{"allRefused",
                         {"openat2=EPERM", "renameat2=ENOSYS", "flock=EOPNOTSUPP"},
                         {kOpenatWalk, kPlainRenames, kNoLocks}};

INSTANTIATE_TEST_SUITE_P(
    RefusedCalls, OlderSystems,
    ::testing::Values(OlderSystemCase{kOpenat2Missing, Start::olderVersionInstalled, {"1.0", "2.0"}},
                      OlderSystemCase{kOpenat2Missing, Start::sameVersionDamaged, {"2.0"}},
                      OlderSystemCase{kOpenat2Forbidden, Start::olderVersionInstalled, {"1.0", "2.0"}},
                      OlderSystemCase{kRenameat2Forbidden, Start::olderVersionInstalled, {"1.0", "2.0"}},
                      OlderSystemCase{kRenameat2Forbidden, Start::sameVersionDamaged, {"2.0"}},
                      OlderSystemCase{kNoLocksOnTheShare, Start::nothingInstalled, {"2.0"}},
                      OlderSystemCase{kAllOfThem, Start::sameVersionDamaged, {"2.0"}},
                      OlderSystemCase{kAllOfThem, Start::olderVersionInstalled, {"1.0", "2.0"}}),
    older_system_case_name);

// A failed attempt leaves no empty staging folder behind, however often it is tried.
TEST_F(CliInstallation, FailedAttemptsWhereOpenat2IsRefusedLeaveNoStagingFolder) {
    refused_calls = {"openat2=ENOSYS"};
    lay_out(Start::sameVersionDamaged);
    fs::remove(root() / "versions" / "2.0" / "data" / "b.pak");
    auto cli = start_cli();
    ASSERT_FALSE(cli->call("start_download").is_null());
    ASSERT_TRUE(cli->read_until([](const Lines& l) { return has_state(l, "download-state", {"completed"}); }));
    // The downloads go before the install runs: every attempt fails the same way.
    fs::remove_all(temp / "data" / "Torvane" / "Launcher-Preview" / "downloads" / "2.0");
    for (int attempt = 0; attempt < 3; ++attempt) {
        ASSERT_FALSE(cli->call("apply_update").is_null());
        ASSERT_TRUE(cli->read_until([&](const Lines& l) {
            return std::count_if(l.begin(), l.end(), [](const json::Value& line) {
                       return line.value("event", "") == "install-state" && line["payload"]["state"] == "failed";
                   }) > attempt;
        }));
    }
    cli->finish();
    EXPECT_EQ(names_in(root() / "versions"), (std::vector<std::string>{"2.0"}));
}

// Where neither flock nor the machine-local form of the lock is granted, a download and an
// installation each fail with their sentence for a lock that cannot be taken, fetch nothing and
// change nothing: neither goes on without a lock.
TEST_F(CliInstallation, WithoutAnyFormOfLockNothingIsDownloadedOrInstalled) {
    const std::vector<std::string> no_locks = {"flock=ENOLCK", "F_OFD_SETLK=EINVAL"};
    lay_out(Start::olderVersionInstalled);
    refused_calls = no_locks;
    auto refused = start_cli();
    ASSERT_FALSE(refused->call("start_download").is_null());
    ASSERT_TRUE(refused->read_until([](const Lines& l) { return has_state(l, "download-state", {"completed", "failed"}); }));
    refused->finish();
    const json::Value download = refused->events("download-state").back();
    EXPECT_EQ(download["state"], "failed") << download;
    EXPECT_EQ(download["message"], "Downloaded file metadata could not be read.") << download;
    EXPECT_EQ(occurrences(cli_errors(), kNoLocks), 1u) << cli_errors();
    EXPECT_EQ(game_file_requests(), 0u);

    // With every file in place there is nothing to download, and the repair is refused its lock.
    lay_out(Start::sameVersionDamaged);
    write_text(root() / "versions" / "2.0" / "data" / "b.pak", "second, changed");
    auto installer = start_cli();
    ASSERT_EQ(installer->call("start_download")["value"]["state"], "completed");
    ASSERT_FALSE(installer->call("apply_update").is_null());
    ASSERT_TRUE(installer->read_until([](const Lines& l) { return has_state(l, "install-state", {"completed", "failed"}); }));
    installer->finish();
    const json::Value failed = installer->events("install-state").back();
    EXPECT_EQ(failed["state"], "failed") << failed;
    EXPECT_EQ(failed["message"], "Install location could not be locked.") << failed;
    EXPECT_EQ(names_in(root() / "versions"), (std::vector<std::string>{"2.0"}));
    EXPECT_EQ(read_text(root() / ".current"), "2.0\n");
    EXPECT_EQ(game_file_requests(), 0u);
}

// The layout's folders replaced by links to folders elsewhere, as a player who moved the game or
// its downloads to another disk makes them: refresh, download, installation, PLAY and clean-up
// all follow each link once and work in the folder it names.
struct LinkedFolder {
    std::string_view name;
    // The folder replaced by a link, relative to the launcher data folder.
    fs::path linked;
};

void PrintTo(const LinkedFolder& linked, std::ostream* out) { *out << linked.name; }

class LinkedFolders : public CliInstallation, public ::testing::WithParamInterface<LinkedFolder> {};

TEST_P(LinkedFolders, AreFollowedOnceByEveryReaderAndWriter) {
    lay_out(Start::olderVersionInstalled);
    const fs::path place = temp / "data" / "Torvane" / GetParam().linked;
    const fs::path elsewhere = temp / "other-disk" / "moved";
    fs::create_directories(place);
    fs::create_directories(elsewhere.parent_path());
    fs::rename(place, elsewhere);
    fs::create_directory_symlink(elsewhere, place);

    auto cli = start_cli();
    const json::Value before = cli->call("refresh_launcher_state")["value"];
    EXPECT_EQ(before["primaryAction"], "UPDATE") << before;
    EXPECT_EQ(before["patchPlan"]["retainedFiles"], 2) << before;
    ASSERT_TRUE(download_and_apply(*cli)) << json::Value(cli->lines).dump();
    EXPECT_TRUE(has_state(cli->lines, "install-state", {"completed"})) << json::Value(cli->lines).dump();
    EXPECT_EQ(cli->call("refresh_launcher_state")["value"]["primaryAction"], "PLAY");
    cli->finish();

    EXPECT_EQ(game_file_requests(), 2u);
    EXPECT_TRUE(fs::is_symlink(place));
    for (const auto& [path, content] : kNew) EXPECT_EQ(read_text(root() / "versions" / "2.0" / path), content) << path;
    EXPECT_EQ(read_text(root() / ".current"), "2.0\n");
    EXPECT_EQ(names_in(root() / "versions"), (std::vector<std::string>{"1.0", "2.0"}));
}

INSTANTIATE_TEST_SUITE_P(
    Layout, LinkedFolders,
    ::testing::Values(LinkedFolder{"versions", fs::path("Game-Preview") / "versions"},
                      LinkedFolder{"downloads", fs::path("Launcher-Preview") / "downloads"},
                      LinkedFolder{"versionDownloads", fs::path("Launcher-Preview") / "downloads" / "2.0"}),
    [](const ::testing::TestParamInfo<LinkedFolder>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace torvane
