// The download folder between launchers and after an installation, through the real torvane-cli
// against nginx: one writer per folder across processes, and no copy kept once its version is active.
#include <algorithm>

#include <gtest/gtest.h>

#include "core/sha256.hpp"
#include "download/download_folder.hpp"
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

const testing::ReleaseSigning::GameFiles kFiles = {{"Torvane.x86_64", "the game executable"},
                                                   {"data/a.pak", "first data pack"},
                                                   {"data/big.pak", std::string(512 * 1024, 'b')}};

// A fresh request for the big pack crawls and a resumed one is served at once: a transfer stays in
// flight for as long as a test needs it, and the launcher that takes it over finishes it.
constexpr std::string_view kSlowFirstRequests =
    "location = /preview/files/data/big.pak { if ($http_range = \"\") { set $limit_rate 4k; } }";

bool has_moved_bytes(const Lines& lines) {
    return std::any_of(lines.begin(), lines.end(), [](const json::Value& line) {
        return line.value("event", "") == "download-state" && line["payload"]["state"] == "downloading" &&
               line["payload"]["downloadedBytes"].get<std::uint64_t>() > 0;
    });
}

class DownloadFolderCli : public ::testing::Test {
protected:
    DownloadFolderCli() : pki(temp / "pki") {
        testing::prepare_cli_folder(temp.path(), signing);
        const auto release = signing.game_release(kFiles, testing::kPreviewKeyId);
        testing::ReleaseSigning::publish(temp / "site" / "preview", release, kFiles);
    }

    void serve(std::string_view extra = "") {
        host.emplace(temp / "nginx", temp / "site", pki,
                     "access_log " + access_log().string() + " combined;\n    " + std::string(extra));
    }

    fs::path access_log() const { return temp / "access.log"; }
    fs::path root() const { return temp / "data" / "Torvane" / "Game-Preview"; }
    fs::path downloads() const { return temp / "data" / "Torvane" / "Launcher-Preview" / "downloads" / "2.0"; }

    std::unique_ptr<testing::CliDriver> start_cli(std::string_view name) const {
        return std::make_unique<testing::CliDriver>(
            TORVANE_CLI_PATH, testing::release_host_environment(temp.path(), host->base_url(), pki.ca_file(), temp / "trust.json"),
            temp / ("stderr-" + std::string(name) + ".txt"));
    }

    static bool wait_for_end(testing::CliDriver& cli, std::string_view event) {
        return cli.read_until([&](const Lines& l) { return has_state(l, event, {"completed", "failed"}); });
    }

    std::size_t game_file_requests() { return testing::game_file_requests_in(host->access_log_through_now(access_log())); }

    // The names in the download folder that end with the suffix.
    std::vector<std::string> downloads_ending(std::string_view suffix) const {
        std::vector<std::string> names;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(downloads(), error))
            if (entry.path().filename().string().ends_with(suffix)) names.push_back(entry.path().filename().string());
        return names;
    }

    void expect_every_file_ready() const {
        for (const auto& [path, content] : kFiles) {
            const std::string ready = (downloads() / download_ready_name(sha256_hex(content))).string();
            EXPECT_TRUE(read_text(ready) == content) << path;
        }
    }

    testing::TempFolder temp;
    testing::TestPki pki;
    testing::ReleaseSigning signing;
    std::optional<testing::NginxHost> host;
};

TEST_F(DownloadFolderCli, ASecondLauncherIsRefusedWhileTheFirstDownloadsIntoTheFolder) {
    serve(kSlowFirstRequests);
    auto first = start_cli("first");
    ASSERT_EQ(first->call("start_download")["value"]["state"], "downloading");
    ASSERT_TRUE(first->read_until(has_moved_bytes)) << json::Value(first->lines).dump();

    // The first one's transfer is in flight: the second meets the folder taken and writes nothing.
    auto second = start_cli("second");
    const json::Value refused = second->call("start_download");
    EXPECT_EQ(refused["ok"], false) << refused;
    EXPECT_EQ(refused["error"]["kind"], "operationActive") << refused;
    EXPECT_EQ(refused["error"]["message"], kOtherLauncherDownloading) << refused;
    EXPECT_TRUE(has_state(second->lines, "download-state", {"failed"}));

    // Once the first launcher is gone, the second takes over its partial file and completes it.
    EXPECT_EQ(first->call("cancel_download")["value"]["state"], "cancelled");
    first->finish();
    EXPECT_EQ(second->call("start_download")["value"]["state"], "downloading");
    EXPECT_TRUE(second->read_until([](const Lines& l) { return has_state(l, "download-state", {"completed"}); }))
        << json::Value(second->lines).dump();
    second->finish();
    expect_every_file_ready();
    EXPECT_TRUE(downloads_ending(".part").empty());
    // Every file was fetched once, and the big pack's rest once more, resumed.
    EXPECT_EQ(game_file_requests(), kFiles.size() + 1);
    const std::string log = read_text(access_log());
    EXPECT_NE(log.find("\"GET /preview/files/data/big.pak HTTP/1.1\" 206 "), std::string::npos) << log;
}

TEST_F(DownloadFolderCli, AnActivatedVersionKeepsNoDownloadAndASecondStartFetchesNothing) {
    serve();
    auto cli = start_cli("cli");
    ASSERT_EQ(cli->call("start_download")["value"]["state"], "downloading");
    ASSERT_TRUE(wait_for_end(*cli, "download-state"));
    ASSERT_EQ(downloads_ending(".ready").size(), kFiles.size());
    ASSERT_EQ(cli->call("apply_update")["value"]["state"], "building");
    ASSERT_TRUE(wait_for_end(*cli, "install-state"));
    ASSERT_TRUE(has_state(cli->lines, "install-state", {"completed"})) << json::Value(cli->lines).dump();
    EXPECT_TRUE(downloads_ending(".ready").empty());
    EXPECT_TRUE(downloads_ending(".json").empty());
    const std::size_t fetched = game_file_requests();
    EXPECT_EQ(fetched, kFiles.size());

    const json::Value again = cli->call("start_download")["value"];
    EXPECT_EQ(again["state"], "completed") << again;
    EXPECT_EQ(again["message"], "All required content is already available.") << again;
    cli->finish();
    EXPECT_EQ(game_file_requests(), fetched);
    for (const auto& [path, content] : kFiles)
        EXPECT_TRUE(read_text(root() / "versions" / "2.0" / path) == content) << path;
}

TEST_F(DownloadFolderCli, AFailedInstallationKeepsEveryDownload) {
    serve();
    auto cli = start_cli("cli");
    ASSERT_EQ(cli->call("start_download")["value"]["state"], "downloading");
    ASSERT_TRUE(wait_for_end(*cli, "download-state"));
    // One download damaged after it was verified: the installation cannot build the version.
    const fs::path damaged = downloads() / download_ready_name(sha256_hex(kFiles[0].second));
    write_text(damaged, "the game executablf");
    ASSERT_EQ(cli->call("apply_update")["value"]["state"], "building");
    ASSERT_TRUE(wait_for_end(*cli, "install-state"));
    EXPECT_TRUE(has_state(cli->lines, "install-state", {"failed"}));
    cli->finish();
    EXPECT_EQ(read_text(damaged), "the game executablf");
    for (std::size_t i = 1; i < kFiles.size(); ++i)
        EXPECT_TRUE(read_text(downloads() / download_ready_name(sha256_hex(kFiles[i].second))) == kFiles[i].second)
            << kFiles[i].first;
}

}  // namespace
}  // namespace torvane
