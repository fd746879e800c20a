#pragma once

// torvane-cli of a test build run against nginx serving a signed release, with its own launcher data
// folder: the fixture of the installation tests that need the real binary.

#include <algorithm>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "platform/files.hpp"
#include "signed_release.hpp"
#include "support/cli_driver.hpp"
#include "support/cli_release.hpp"
#include "support/nginx_host.hpp"
#include "support/test_pki.hpp"

namespace torvane::testing {

namespace fs = std::filesystem;

constexpr int kStoppedStatus = 86;  // the test build's exit status for a stop after a file operation

inline const ReleaseSigning::GameFiles kOld = {
    {"Torvane.x86_64", "the game executable"}, {"data/a.pak", "first data pack"}, {"data/b.pak", "second"}};
inline const ReleaseSigning::GameFiles kNew = {{"Torvane.x86_64", "the game executable"},
                                                 {"data/a.pak", "first data pack"},
                                                 {"data/b.pak", "second, changed"},
                                                 {"data/maps/c.pak", "a third pack"}};

inline std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// What the player has before the installation starts. An empty folder of the new version beside
// the older one is what a driver that renames plainly replaces when asked for an exchange.
enum class Start { olderVersionInstalled, sameVersionDamaged, nothingInstalled, olderVersionAndEmptyNewFolder };

// How the file system takes folder moves: with RENAME_EXCHANGE and RENAME_NOREPLACE; as exFAT and
// NTFS through FUSE on Debian 12, refusing both flags (EINVAL), so that the activation takes the
// plain order; or as exfat-fuse 1.4 on Debian 13, dropping them: an exchange with a folder that has
// files answers ENOTEMPTY, one with an empty folder replaces it and answers success.
enum class Moves { flagged, plain, flagsDropped };

// nginx serving release 2.0, release 1.0 signed to lay out as installed, and torvane-cli runs
// pointed at them with their own launcher data folder.
class CliInstallation : public ::testing::Test {
protected:
    CliInstallation() : pki(temp / "pki") {
        prepare_cli_folder(temp.path(), signing);
        host.emplace(temp / "nginx", temp / "site", pki, "access_log " + access_log().string() + " combined;");
        older = signing.game_release(kOld, kPreviewKeyId, [](json::Value& latest) {
            latest["version"] = "1.0";
            latest["releaseSequence"] = 4;
            latest["fileManifest"] = "releases/client-files-1.0.json";
        });
        newer = signing.game_release(kNew, kPreviewKeyId);
        ReleaseSigning::publish(temp / "site" / "preview", newer, kNew);
    }

    fs::path access_log() const { return temp / "access.log"; }
    fs::path root() const { return temp / "data" / "Torvane" / "Game-Preview"; }

    // A fresh launcher data folder with the given installation in it.
    void lay_out(Start start) {
        fs::remove_all(temp / "data");
        switch (start) {
            case Start::olderVersionInstalled:
                ReleaseSigning::install(root(), "1.0", older, kOld);
                break;
            case Start::sameVersionDamaged:
                ReleaseSigning::install(root(), "2.0", newer, kNew);
                write_text(root() / "versions" / "2.0" / "data" / "b.pak", "second, damaged");
                break;
            case Start::nothingInstalled:
                break;
            case Start::olderVersionAndEmptyNewFolder:
                ReleaseSigning::install(root(), "1.0", older, kOld);
                fs::create_directories(root() / "versions" / "2.0");
                break;
        }
    }

    // torvane-cli's environment: its own data folder, the test hosts and trust, and `extra`.
    std::vector<std::string> cli_environment(int stop_after = 0, std::vector<std::string> extra = {}) const {
        std::vector<std::string> environment =
            release_host_environment(temp.path(), host->base_url(), pki.ca_file(), temp / "trust.json");
        if (stop_after > 0) environment.push_back("TORVANE_TEST_EXIT_AFTER_FILE_OPERATION=" + std::to_string(stop_after));
        if (moves == Moves::plain) environment.push_back("TORVANE_TEST_REFUSE_FLAGGED_RENAMES=1");
        if (moves == Moves::flagsDropped) environment.push_back("TORVANE_TEST_DROP_RENAME_FLAGS=1");
        environment.insert(environment.end(), extra.begin(), extra.end());
        return environment;
    }

    std::unique_ptr<CliDriver> start_cli(int stop_after = 0, std::vector<std::string> extra = {}) const {
        std::vector<std::string> command = refused_calls;
        if (!command.empty()) command.insert(command.begin(), TORVANE_REFUSE_CALLS_PATH), command.push_back("--");
        command.push_back(TORVANE_CLI_PATH);
        return std::make_unique<CliDriver>(command, cli_environment(stop_after, std::move(extra)), temp / "cli-stderr.txt");
    }

    // What torvane-cli said on standard error in its last run.
    std::string cli_errors() const { return read_text(temp / "cli-stderr.txt"); }

    // torvane-cli started through `command` (its last element the binary).
    std::unique_ptr<CliDriver> start_cli_as(const std::vector<std::string>& command) const {
        return std::make_unique<CliDriver>(command, cli_environment(), temp / "cli-stderr.txt");
    }

    // Downloads and applies the release; false when the process ended before the installation did.
    static bool download_and_apply(CliDriver& cli) {
        if (cli.call("start_download").is_null()) return false;
        if (!cli.read_until([](const Lines& l) { return has_state(l, "download-state", {"completed", "failed"}); }))
            return false;
        EXPECT_TRUE(has_state(cli.lines, "download-state", {"completed"})) << json::Value(cli.lines).dump();
        if (cli.call("apply_update").is_null()) return false;
        return cli.read_until([](const Lines& l) { return has_state(l, "install-state", {"completed", "failed"}); });
    }

    // Requests for game files nginx has answered so far.
    std::size_t game_file_requests() { return game_file_requests_in(host->access_log_through_now(access_log())); }

    // The new version complete and active, with its receipt, and nothing else left: each installed
    // file has one name, so none shares its bytes with a download or anything else.
    void expect_new_version_only(const std::vector<std::string>& versions) const {
        for (const auto& [path, content] : kNew) {
            const fs::path installed = root() / "versions" / "2.0" / path;
            EXPECT_EQ(read_text(installed), content) << path;
            const auto info = platform::path_status(installed, /*follow_last_link=*/false);
            ASSERT_TRUE(info) << path;
            EXPECT_EQ(info->links, 1u) << path << " has a second name";
        }
        EXPECT_EQ(names_in(root() / "versions" / "2.0" / ".release").size(), 4u);
        EXPECT_EQ(read_text(root() / ".current"), "2.0\n");
        EXPECT_EQ(names_in(root()), (std::vector<std::string>{".current", "versions"}));
        EXPECT_EQ(names_in(root() / "versions"), versions);
    }

    Moves moves = Moves::flagged;
    // System calls refused to torvane-cli ("openat2=ENOSYS"), as older kernels and sandboxes refuse them.
    std::vector<std::string> refused_calls;
    TempFolder temp;
    TestPki pki;
    ReleaseSigning signing;
    std::optional<NginxHost> host;
    SignedRelease older;
    SignedRelease newer;
};

}  // namespace torvane::testing
