// An installation stopped at every file operation, as a crash or a power cut would stop it: the
// real torvane-cli of a test build ends itself right after its Nth create, write, flush, rename or
// removal, for every N of the installation. After each stop a new process must find the old version
// or the new one, and its installation must complete without fetching anything again and leave no
// staging folder, backup or temporary marker behind.
#include <algorithm>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "signed_release.hpp"
#include "support/cli_release.hpp"
#include "support/nginx_host.hpp"
#include "support/test_pki.hpp"

namespace torvane {
namespace {

namespace fs = std::filesystem;
using testing::has_state;
using testing::Lines;
using testing::read_text;
using testing::write_text;

constexpr int kStoppedStatus = 86;  // the test build's exit status for a stop after a file operation
constexpr int kMostOperations = 500;

const testing::ReleaseSigning::GameFiles kOld = {
    {"Torvane.x86_64", "the game executable"}, {"data/a.pak", "first data pack"}, {"data/b.pak", "second"}};
const testing::ReleaseSigning::GameFiles kNew = {{"Torvane.x86_64", "the game executable"},
                                                 {"data/a.pak", "first data pack"},
                                                 {"data/b.pak", "second, changed"},
                                                 {"data/maps/c.pak", "a third pack"}};

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// What the player has before the installation starts.
enum class Start { olderVersionInstalled, sameVersionDamaged, nothingInstalled };

struct Scenario {
    std::string_view name;
    Start start;
    std::vector<std::string> versions_after;
};

void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

// nginx serving release 2.0, release 1.0 signed to lay out as installed, and torvane-cli runs
// pointed at them with their own launcher data folder.
class CliInstallation : public ::testing::Test {
protected:
    CliInstallation() : pki(temp / "pki") {
        fs::create_directories(temp / "run");
        fs::permissions(temp / "run", fs::perms::owner_all);
        signing.add_preview_channel_key();
        signing.write_trust_file(temp / "trust.json");
        host.emplace(temp / "nginx", temp / "site", pki, "access_log " + access_log().string() + " combined;");
        older = signing.release(
            [](json::Value& latest) {
                testing::ReleaseSigning::valid_now(latest);
                latest["version"] = "1.0";
                latest["releaseSequence"] = 4;
                latest["fileManifest"] = "releases/client-files-1.0.json";
                latest["clientFilesTotalSize"] = testing::ReleaseSigning::total_size(kOld);
            },
            [](json::Value& files) { testing::ReleaseSigning::list_game_files(files, kOld); }, testing::kPreviewKeyId);
        newer = signing.release(
            [](json::Value& latest) {
                testing::ReleaseSigning::valid_now(latest);
                latest["clientFilesTotalSize"] = testing::ReleaseSigning::total_size(kNew);
            },
            [](json::Value& files) { testing::ReleaseSigning::list_game_files(files, kNew); }, testing::kPreviewKeyId);
        testing::ReleaseSigning::publish(temp / "site" / "preview", newer, kNew);
    }

    fs::path access_log() const { return temp / "access.log"; }
    fs::path root() const { return temp / "data" / "Torvane" / "Game-Preview"; }

    // A fresh launcher data folder with the given installation in it.
    void lay_out(Start start) {
        fs::remove_all(temp / "data");
        switch (start) {
            case Start::olderVersionInstalled:
                testing::ReleaseSigning::install(root(), "1.0", older, kOld);
                break;
            case Start::sameVersionDamaged:
                testing::ReleaseSigning::install(root(), "2.0", newer, kNew);
                write_text(root() / "versions" / "2.0" / "data" / "b.pak", "second, damaged");
                break;
            case Start::nothingInstalled:
                break;
        }
    }

    std::unique_ptr<testing::CliDriver> start_cli(int stop_after = 0) const {
        std::vector<std::string> environment =
            testing::cli_test_environment(temp.path(), host->base_url(), pki.ca_file(), temp / "trust.json");
        if (stop_after > 0) environment.push_back("TORVANE_TEST_EXIT_AFTER_FILE_OPERATION=" + std::to_string(stop_after));
        return std::make_unique<testing::CliDriver>(TORVANE_CLI_PATH, environment, temp / "cli-stderr.txt");
    }

    // Downloads and applies the release; false when the process ended before the installation did.
    static bool download_and_apply(testing::CliDriver& cli) {
        if (cli.call("start_download").is_null()) return false;
        if (!cli.read_until([](const Lines& l) { return has_state(l, "download-state", {"completed", "failed"}); }))
            return false;
        EXPECT_TRUE(has_state(cli.lines, "download-state", {"completed"})) << json::Value(cli.lines).dump();
        if (cli.call("apply_update").is_null()) return false;
        return cli.read_until([](const Lines& l) { return has_state(l, "install-state", {"completed", "failed"}); });
    }

    // Requests for game files nginx has logged, once the count has stopped changing.
    std::size_t game_file_requests() const { return testing::logged_game_file_requests(access_log()); }

    // The new version complete and active, with its receipt, and nothing else left.
    void expect_new_version_only(const std::vector<std::string>& versions) const {
        for (const auto& [path, content] : kNew) EXPECT_EQ(read_text(root() / "versions" / "2.0" / path), content) << path;
        EXPECT_EQ(names_in(root() / "versions" / "2.0" / ".release").size(), 4u);
        EXPECT_EQ(read_text(root() / ".current"), "2.0\n");
        EXPECT_EQ(names_in(root()), (std::vector<std::string>{".current", "versions"}));
        EXPECT_EQ(names_in(root() / "versions"), versions);
    }

    testing::TempFolder temp;
    testing::TestPki pki;
    testing::ReleaseSigning signing;
    std::optional<testing::NginxHost> host;
    testing::SignedRelease older;
    testing::SignedRelease newer;
};

class InstallCrash : public CliInstallation, public ::testing::WithParamInterface<Scenario> {
protected:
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
                      Scenario{"fresh", Start::nothingInstalled, {"2.0"}}),
    [](const ::testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace torvane
