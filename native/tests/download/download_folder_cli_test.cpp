// The download folder between launchers and after an installation, through the real torvane-cli
// against nginx: one writer per folder across processes, and no copy kept once its version is active.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "core/sha256.hpp"
#include "download/download_folder.hpp"
#include "download/partial_metadata.hpp"
#include "platform/unique_fd.hpp"
#include "signed_release.hpp"
#include "support/cli_release.hpp"
#include "support/nginx_host.hpp"
#include "support/poll.hpp"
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

    std::unique_ptr<testing::CliDriver> start_cli(std::string_view name, const std::vector<std::string>& extra = {}) const {
        auto environment = testing::release_host_environment(temp.path(), host->base_url(), pki.ca_file(), temp / "trust.json");
        environment.insert(environment.end(), extra.begin(), extra.end());
        std::vector<std::string> command = refused_calls;
        if (!command.empty()) command.insert(command.begin(), TORVANE_REFUSE_CALLS_PATH), command.push_back("--");
        command.push_back(TORVANE_CLI_PATH);
        return std::make_unique<testing::CliDriver>(command, environment, temp / ("stderr-" + std::string(name) + ".txt"));
    }

    static bool wait_for_end(testing::CliDriver& cli, std::string_view event) {
        return cli.read_until([&](const Lines& l) { return has_state(l, event, {"completed", "failed"}); });
    }

    // Downloads the release and starts its installation.
    static void download_and_start_installation(testing::CliDriver& cli) {
        ASSERT_EQ(cli.call("start_download")["value"]["state"], "downloading");
        ASSERT_TRUE(wait_for_end(cli, "download-state"));
        ASSERT_EQ(cli.call("apply_update")["value"]["state"], "building");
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

    // System calls refused to every torvane-cli ("flock=ENOLCK"), as a share without locks refuses them.
    std::vector<std::string> refused_calls;
    testing::TempFolder temp;
    testing::TestPki pki;
    testing::ReleaseSigning signing;
    std::optional<testing::NginxHost> host;
};

// With the kernel's folder locks and where flock is refused as on a share without locks.
TEST_F(DownloadFolderCli, ASecondLauncherIsRefusedWhileTheFirstDownloadsIntoTheFolder) {
    for (const bool locks : {true, false}) {
        SCOPED_TRACE(locks ? "flock" : "flock refused");
        refused_calls = locks ? std::vector<std::string>{} : std::vector<std::string>{"flock=ENOLCK"};
        fs::remove_all(temp / "data");
        fs::remove(access_log());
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
        EXPECT_EQ(second->events("download-state").back()["message"],
                  "Download completed and every file passed SHA-256 verification.");
        for (const std::string_view name : {"first", "second"}) {
            const std::string told = read_text(temp / ("stderr-" + std::string(name) + ".txt"));
            EXPECT_EQ(told.find("folder locks are refused (No locks available)") != std::string::npos, !locks) << told;
        }
    }
}

// The lines of nginx's log that are the answers `status` to requests of the big pack.
std::size_t big_pack_answers(const std::string& log, std::string_view status) {
    const std::string line = "\"GET /preview/files/data/big.pak HTTP/1.1\" " + std::string(status) + " ";
    std::size_t found = 0;
    for (std::size_t at = 0; (at = log.find(line, at)) != std::string::npos; ++at) ++found;
    return found;
}

constexpr int kStoppedStatus = 86;  // the test build's exit status for a stop after a file operation

// A launcher stopped after each step of the write of a resume record (its draft made, written,
// renamed) as it resumes the big pack another launcher left half-way: the record under its
// name is whole after every stop, the ".part" is as it was, and the next launcher removes the draft
// a stop left, resumes the pack (206) and completes.
TEST_F(DownloadFolderCli, EveryStopInAResumeRecordsWriteLeavesTheRecordWholeAndTheNextDownloadResumes) {
    serve(kSlowFirstRequests);
    const std::string big = sha256_hex(kFiles[2].second);
    const fs::path part = downloads() / download_part_name(big);
    const fs::path record = downloads() / download_record_name(big);
    const fs::path draft = downloads() / download_record_draft_name(big);
    int stops = 0;
    int draft_stops = 0;
    for (int n = 1; n <= 20; ++n) {
        SCOPED_TRACE("stopped after record step " + std::to_string(n));
        fs::remove_all(temp / "data");
        // The small files are complete and the big pack's fresh transfer has begun when it is cancelled.
        auto first = start_cli("first");
        ASSERT_EQ(first->call("start_download")["value"]["state"], "downloading");
        ASSERT_TRUE(first->read_until([&](const Lines&) {
            const Lines states = first->events("download-state");
            return !states.empty() && states.back()["currentFile"].get<std::uint64_t>() == 2;
        })) << json::Value(first->lines).dump();
        ASSERT_TRUE(testing::eventually([&] { return fs::exists(part) && fs::file_size(part) > 0; }, testing::kCliWait));
        EXPECT_EQ(first->call("cancel_download")["value"]["state"], "cancelled");
        first->finish();
        const std::uintmax_t kept = fs::file_size(part);
        // A record that says what the resumed answer says is not written again; one that kept only
        // the ETag (the validator the resume asks with) is, so each step of that write can be stopped.
        auto found = parse_partial_metadata(read_text(record));
        ASSERT_TRUE(found && found->etag && found->last_modified) << read_text(record);
        found->last_modified.reset();
        fs::remove(record);
        write_text(record, serialize_partial_metadata(*found));
        fs::permissions(record, fs::perms::owner_read | fs::perms::owner_write);

        auto stopped = start_cli("stopped", {"TORVANE_TEST_EXIT_AFTER_RECORD_STEP=" + std::to_string(n)});
        stopped->send(R"({"command":"start_download","args":{}})");
        const bool completed = wait_for_end(*stopped, "download-state");
        stopped->finish(completed ? 0 : kStoppedStatus);
        if (completed) {
            EXPECT_TRUE(has_state(stopped->lines, "download-state", {"completed"})) << json::Value(stopped->lines).dump();
            expect_every_file_ready();
            break;
        }
        ++stops;
        if (fs::exists(fs::symlink_status(draft))) ++draft_stops;
        const auto left = parse_partial_metadata(read_text(record));
        EXPECT_TRUE(left && left->etag) << read_text(record);
        EXPECT_EQ(fs::file_size(part), kept);

        auto next = start_cli("next");
        ASSERT_EQ(next->call("start_download")["value"]["state"], "downloading");
        ASSERT_TRUE(wait_for_end(*next, "download-state"));
        EXPECT_TRUE(has_state(next->lines, "download-state", {"completed"})) << json::Value(next->lines).dump();
        next->finish();
        expect_every_file_ready();
        EXPECT_TRUE(downloads_ending(".part").empty());
        EXPECT_TRUE(downloads_ending(".json").empty());
        EXPECT_FALSE(fs::exists(fs::symlink_status(draft)));
        // Only the first launchers' fresh requests started the pack from its first byte.
        const std::string log = host->access_log_through_now(access_log());
        EXPECT_EQ(big_pack_answers(log, "200"), static_cast<std::size_t>(n));
        if (HasFailure()) break;
    }
    // A stop after the draft was made and written, and one after its rename.
    EXPECT_EQ(stops, 3);
    EXPECT_EQ(draft_stops, 2);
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

// A signed release that lists "Data" as a file and also "Data/a.bin" can never be laid out: the
// launcher refuses its file list as it checks it, and fetches no game file.
TEST_F(DownloadFolderCli, AFileListWithAFileThatIsAFolderOfAnotherIsRefusedBeforeAnyDownload) {
    const testing::ReleaseSigning::GameFiles conflicting = {
        {"Data", "a file named like a folder"}, {"Data/a.bin", "a file inside it"}, {"Torvane.x86_64", "the game executable"}};
    const auto release = signing.game_release(conflicting, testing::kPreviewKeyId);
    testing::ReleaseSigning::publish(temp / "site" / "preview", release);
    serve();
    auto cli = start_cli("cli");
    const json::Value started = cli->call("start_download");
    ASSERT_TRUE(cli->read_until([](const Lines& l) { return has_state(l, "download-state", {"failed"}); }))
        << json::Value(cli->lines).dump();
    cli->finish();
    const std::string output = json::Value(cli->lines).dump();
    EXPECT_NE(output.find("Client file manifest contains a duplicate path."), std::string::npos) << output;
    EXPECT_EQ(game_file_requests(), 0u);
    EXPECT_TRUE(downloads_ending(".part").empty());
    EXPECT_TRUE(downloads_ending(".ready").empty());
}

// What a version's download folder holds once the launchers are idle after a completed installation
// of it: no verified download and no record of an installation's downloads.
void expect_no_installed_downloads(const std::vector<std::string>& ready, const std::vector<std::string>& names) {
    EXPECT_TRUE(ready.empty()) << ready.size() << " verified downloads left";
    for (const auto& name : names) EXPECT_FALSE(name.starts_with(".installed-") || name.starts_with(".installing-")) << name;
}

bool is_record_draft(const std::string& name) { return name.starts_with(".installing-"); }

class InstalledDownloadsCli : public DownloadFolderCli {
protected:
    std::vector<std::string> names() const { return downloads_ending(""); }
    void expect_clean() const { expect_no_installed_downloads(downloads_ending(".ready"), names()); }

    // A gate FIFO at `name` in the test folder, for the test build's holds.
    fs::path make_gate(std::string_view name) const {
        const fs::path gate = temp / std::string(name);
        EXPECT_EQ(::mkfifo(gate.c_str(), 0600), 0);
        return gate;
    }
    static void open_gate(const fs::path& gate) { const platform::UniqueFd writer(::open(gate.c_str(), O_WRONLY | O_CLOEXEC)); }

    // Every file's verified download in place, as a completed download leaves them.
    void place_downloads() const {
        fs::create_directories(downloads());
        for (const auto& [path, content] : kFiles) write_text(downloads() / download_ready_name(sha256_hex(content)), content);
    }
};

// An installation activates its version while a download task holds the version's download folder,
// the task of the same launcher or of another one: the downloads the task still works on stay while
// it runs, and once it lets the folder go none of the installed version's is left.
TEST_F(InstalledDownloadsCli, TheDownloadsOfAVersionActivatedWhileATaskHeldTheFolderGoWhenTheTaskEnds) {
    serve(kSlowFirstRequests);
    for (const bool same_launcher : {true, false}) {
        SCOPED_TRACE(same_launcher ? "the installing launcher's own task" : "another launcher's task");
        fs::remove_all(temp / "data");
        fs::remove(temp / "verification-gate");
        place_downloads();
        const fs::path gate = make_gate("verification-gate");
        auto installer = start_cli("installer", {"TORVANE_TEST_HOLD_VERIFICATION_AT=" + gate.string()});
        ASSERT_EQ(installer->call("start_download")["value"]["state"], "downloading");
        ASSERT_TRUE(wait_for_end(*installer, "download-state"));
        ASSERT_TRUE(has_state(installer->lines, "download-state", {"completed"})) << json::Value(installer->lines).dump();
        ASSERT_EQ(installer->call("apply_update")["value"]["state"], "building");
        ASSERT_TRUE(installer->read_until([](const Lines& l) { return has_state(l, "install-state", {"verifying"}); }));

        // The big pack is staged already; its download goes, so a new task has to fetch it and
        // holds the folder while the fresh request crawls.
        fs::remove(downloads() / download_ready_name(sha256_hex(kFiles[2].second)));
        std::unique_ptr<testing::CliDriver> other;
        if (!same_launcher) other = start_cli("downloader");
        testing::CliDriver& downloader = same_launcher ? *installer : *other;
        downloader.lines.clear();
        ASSERT_EQ(downloader.call("start_download")["value"]["state"], "downloading") << json::Value(downloader.lines).dump();
        ASSERT_TRUE(downloader.read_until(has_moved_bytes)) << json::Value(downloader.lines).dump();

        open_gate(gate);
        ASSERT_TRUE(installer->read_until([](const Lines& l) { return has_state(l, "install-state", {"completed", "failed"}); }));
        ASSERT_TRUE(has_state(installer->lines, "install-state", {"completed"})) << json::Value(installer->lines).dump();
        // The task still runs: what it verified stays, and so does the record of what is to go.
        EXPECT_EQ(downloads_ending(".ready").size(), 2u);
        const auto present = names();
        EXPECT_EQ(std::count_if(present.begin(), present.end(), [](const std::string& n) { return n.starts_with(".installed-"); }),
                  1);

        // The task ends at the pause; before it lets the folder go, the installed version's downloads go.
        EXPECT_EQ(downloader.call("pause_download")["value"]["state"], "paused");
        // The record goes after the files it names, so both are waited for.
        EXPECT_TRUE(testing::eventually(
            [&] {
                const auto left = names();
                return downloads_ending(".ready").empty() &&
                       std::none_of(left.begin(), left.end(), [](const std::string& n) { return n.starts_with(".installed-"); });
            },
            testing::kCliWait));
        expect_clean();

        // Nothing is fetched again, and a start finds the version whole.
        const json::Value again = downloader.call("start_download")["value"];
        EXPECT_EQ(again["state"], "completed") << again;
        expect_clean();
        if (other) other->finish();
        installer->finish();
        for (const auto& [path, content] : kFiles) EXPECT_TRUE(read_text(root() / "versions" / "2.0" / path) == content) << path;
    }
}

// A start while this launcher's own installation removes its downloads waits for that removal
// instead of taking it for another launcher's download, and finds the version installed.
TEST_F(InstalledDownloadsCli, AStartDuringThisLaunchersOwnRemovalWaitsForIt) {
    serve();
    const fs::path gate = make_gate("removal-gate");
    auto cli = start_cli("cli", {"TORVANE_TEST_HOLD_DOWNLOAD_REMOVAL_AT=" + gate.string()});
    ASSERT_NO_FATAL_FAILURE(download_and_start_installation(*cli));
    ASSERT_TRUE(cli->read_until([](const Lines& l) { return has_state(l, "install-state", {"activating"}); }));

    cli->send(R"({"command":"start_download","args":{}})");
    const fs::path waiting = gate.string() + ".waiting";
    ASSERT_TRUE(testing::eventually([&] { return fs::exists(waiting); }, testing::kCliWait))
        << json::Value(cli->lines).dump();
    EXPECT_TRUE(cli->replies("start_download").size() == 1u) << json::Value(cli->lines).dump();

    open_gate(gate);
    ASSERT_TRUE(cli->read_until([&](const Lines&) { return cli->replies("start_download").size() == 2u; }));
    const json::Value started = cli->replies("start_download").back();
    EXPECT_EQ(started.value("ok", false), true) << started;
    EXPECT_EQ(started["value"]["state"], "completed") << started;
    EXPECT_EQ(started["value"]["message"], "All required content is already available.") << started;
    ASSERT_TRUE(wait_for_end(*cli, "install-state"));
    EXPECT_TRUE(has_state(cli->lines, "install-state", {"completed"})) << json::Value(cli->lines).dump();
    for (const auto& line : cli->lines) EXPECT_EQ(line.dump().find(kOtherLauncherDownloading), std::string::npos) << line;
    cli->finish();
    expect_clean();
}

// A start while this launcher's own installation holds the version's downloads is no other
// launcher's download: it is taken (a download may start while an installation works), and its
// task waits until the installation has staged its files, then finds every file verified and
// fetches nothing. The installation completes and leaves no download behind.
TEST_F(InstalledDownloadsCli, AStartDuringThisLaunchersOwnInstallationIsTakenAndItsTaskWaitsForTheStagedFiles) {
    serve();
    for (const bool locks : {true, false}) {
        SCOPED_TRACE(locks ? "flock" : "flock refused");
        refused_calls = locks ? std::vector<std::string>{} : std::vector<std::string>{"flock=ENOLCK"};
        fs::remove_all(temp / "data");
        for (const char* name : {"hold-gate", "hold-gate.waiting", "verification-gate"}) fs::remove(temp / name);
        const fs::path hold_gate = make_gate("hold-gate");
        const fs::path verification_gate = make_gate("verification-gate");
        auto cli = start_cli("cli", {"TORVANE_TEST_HOLD_INSTALLATION_DOWNLOADS_AT=" + hold_gate.string(),
                                     "TORVANE_TEST_HOLD_VERIFICATION_AT=" + verification_gate.string()});
        ASSERT_NO_FATAL_FAILURE(download_and_start_installation(*cli));
        ASSERT_TRUE(testing::eventually([&] { return fs::exists(hold_gate.string() + ".waiting"); }, testing::kCliWait))
            << json::Value(cli->lines).dump();
        const std::size_t fetched = game_file_requests();

        cli->lines.clear();
        const json::Value started = cli->call("start_download");
        EXPECT_EQ(started.value("ok", false), true) << started;
        EXPECT_EQ(started["value"]["state"], "downloading") << started;

        // The installation stages its files and holds at its verification; the task goes on then.
        open_gate(hold_gate);
        ASSERT_TRUE(cli->read_until([](const Lines& l) {
            return has_state(l, "download-state", {"completed", "failed"}) && has_state(l, "install-state", {"verifying"});
        })) << json::Value(cli->lines).dump();
        EXPECT_TRUE(has_state(cli->lines, "download-state", {"completed"})) << json::Value(cli->lines).dump();
        EXPECT_EQ(downloads_ending(".ready").size(), kFiles.size());

        open_gate(verification_gate);
        ASSERT_TRUE(wait_for_end(*cli, "install-state"));
        EXPECT_TRUE(has_state(cli->lines, "install-state", {"completed"})) << json::Value(cli->lines).dump();
        for (const auto& line : cli->lines) EXPECT_EQ(line.dump().find(kOtherLauncherDownloading), std::string::npos) << line;
        cli->finish();
        expect_clean();
        EXPECT_EQ(game_file_requests(), fetched);
        for (const auto& [path, content] : kFiles) EXPECT_TRUE(read_text(root() / "versions" / "2.0" / path) == content) << path;
        if (HasFailure()) return;
    }
}

// A launcher stopped at each file operation of an installation, the removal of its downloads
// included: after the next launcher's completed installation, no download of the version is left.
TEST_F(InstalledDownloadsCli, EveryStopLeavesTheRemovalToTheNextInstallation) {
    serve();
    int stops = 0;
    int draft_stops = 0;
    for (int n = 1; n <= 200; ++n) {
        SCOPED_TRACE("stopped after file operation " + std::to_string(n));
        fs::remove_all(temp / "data");
        auto stopped = start_cli("stopped", {"TORVANE_TEST_EXIT_AFTER_FILE_OPERATION=" + std::to_string(n)});
        ASSERT_EQ(stopped->call("start_download")["value"]["state"], "downloading");
        ASSERT_TRUE(wait_for_end(*stopped, "download-state"));
        stopped->call("apply_update");
        const bool completed = wait_for_end(*stopped, "install-state");
        stopped->finish(completed ? 0 : kStoppedStatus);
        if (completed) {
            expect_clean();
            break;
        }
        ++stops;
        const auto left = names();
        if (std::any_of(left.begin(), left.end(), is_record_draft)) ++draft_stops;
        auto next = start_cli("next");
        const json::Value started = next->call("start_download")["value"];
        if (started["state"] == "downloading") { ASSERT_TRUE(wait_for_end(*next, "download-state")); }
        ASSERT_TRUE(has_state(next->lines, "download-state", {"completed"})) << json::Value(next->lines).dump();
        ASSERT_EQ(next->call("apply_update")["value"]["state"], "building") << json::Value(next->lines).dump();
        ASSERT_TRUE(wait_for_end(*next, "install-state"));
        EXPECT_TRUE(has_state(next->lines, "install-state", {"completed"})) << json::Value(next->lines).dump();
        next->finish();
        expect_clean();
        if (HasFailure()) break;
    }
    EXPECT_GT(stops, 5);
    // A stop came right after the record's draft was written, and the next run removed it.
    EXPECT_EQ(draft_stops, 1);
}

// The player's download folder of 2.0 is a link to a shared folder (mode 1777), and another user
// drops there a record of the release's digests naming that user's own install root, whose active
// version is 2.0. The player's download ends with every file in place, and the installation uses them.
TEST_F(InstalledDownloadsCli, AnotherUsersRecordInASharedDownloadFolderRemovesNothing) {
    if (::geteuid() != 0) GTEST_SKIP() << "writing a file as another user needs root";
    serve();
    const fs::path shared = temp / "shared";
    fs::permissions(temp.path(), fs::perms(0755));  // the other user reaches the shared folder
    fs::create_directories(shared);
    fs::permissions(shared, fs::perms(01777));
    fs::create_directories(downloads().parent_path());
    fs::create_directory_symlink(shared, downloads());
    const fs::path other_root = temp / "other-user" / "Game";
    write_text(other_root / ".current", "2.0\n");
    std::string digests;
    for (const auto& [path, content] : kFiles) digests += (digests.empty() ? "\"" : ",\"") + sha256_hex(content) + "\"";
    const std::string record = R"({"installRoot":")" + other_root.string() + R"(","version":"2.0","staging":")" +
                               (other_root / "versions" / ".staging-x").string() + R"(","digests":[)" + digests + "]}";
    // Written by a process that runs as the other user.
    const int written = testing::run_child({"setpriv", "--reuid", "65534", "--regid", "65534", "--clear-groups", "sh",
                                            "-c", "umask 022 && printf %s \"$1\" > \"$0\"",
                                            (shared / ".installed-0123456789abcdef0123456789abcdef").string(), record});
    ASSERT_EQ(written, 0);

    auto cli = start_cli("cli");
    ASSERT_EQ(cli->call("start_download")["value"]["state"], "downloading");
    ASSERT_TRUE(wait_for_end(*cli, "download-state"));
    ASSERT_TRUE(has_state(cli->lines, "download-state", {"completed"})) << json::Value(cli->lines).dump();
    expect_every_file_ready();
    EXPECT_TRUE(fs::exists(shared / ".installed-0123456789abcdef0123456789abcdef"));
    ASSERT_EQ(cli->call("apply_update")["value"]["state"], "building");
    ASSERT_TRUE(wait_for_end(*cli, "install-state"));
    EXPECT_TRUE(has_state(cli->lines, "install-state", {"completed"})) << json::Value(cli->lines).dump();
    cli->finish();
    for (const auto& [path, content] : kFiles) EXPECT_TRUE(read_text(root() / "versions" / "2.0" / path) == content) << path;
    // The other user's record is left alone.
    EXPECT_TRUE(fs::exists(shared / ".installed-0123456789abcdef0123456789abcdef"));
}

// The player sets another install root while an installation into the first one runs, and
// downloads for the new root (complete at once from the verified files already there). The first
// installation's activation leaves those files, and the installation into the new root uses them.
TEST_F(InstalledDownloadsCli, AnInstallationLeavesTheDownloadsACompletedDownloadForAnotherRootNeeds) {
    serve();
    const fs::path gate = make_gate("verification-gate");
    auto cli = start_cli("cli", {"TORVANE_TEST_HOLD_VERIFICATION_AT=" + gate.string()});
    ASSERT_NO_FATAL_FAILURE(download_and_start_installation(*cli));
    ASSERT_TRUE(cli->read_until([](const Lines& l) { return has_state(l, "install-state", {"verifying"}); }));

    const fs::path second_root = temp / "second" / "Game";
    json::Value settings = cli->call("get_settings")["value"];
    settings["installRoot"] = second_root.string();
    const json::Value updated = cli->call("update_settings", json::Value{{"settings", settings}});
    ASSERT_EQ(updated.value("ok", false), true) << updated;
    cli->lines.clear();
    cli->call("start_download");
    ASSERT_TRUE(wait_for_end(*cli, "download-state"));
    ASSERT_TRUE(has_state(cli->lines, "download-state", {"completed"})) << json::Value(cli->lines).dump();
    const std::size_t fetched = game_file_requests();

    open_gate(gate);
    ASSERT_TRUE(wait_for_end(*cli, "install-state"));
    ASSERT_TRUE(has_state(cli->lines, "install-state", {"completed"})) << json::Value(cli->lines).dump();
    EXPECT_EQ(read_text(root() / ".current"), "2.0\n");
    expect_every_file_ready();

    cli->lines.clear();
    ASSERT_EQ(cli->call("apply_update")["value"]["state"], "building") << json::Value(cli->lines).dump();
    ASSERT_TRUE(cli->read_until([](const Lines& l) { return has_state(l, "install-state", {"verifying"}); }));
    open_gate(gate);
    ASSERT_TRUE(wait_for_end(*cli, "install-state"));
    EXPECT_TRUE(has_state(cli->lines, "install-state", {"completed"})) << json::Value(cli->lines).dump();
    cli->finish();
    for (const auto& [path, content] : kFiles)
        EXPECT_TRUE(read_text(second_root / "versions" / "2.0" / path) == content) << path;
    EXPECT_EQ(game_file_requests(), fetched);
    // The second root's installation took its downloads away.
    EXPECT_TRUE(downloads_ending(".ready").empty());
}

// The inode of the file at `path`, and its number of names.
std::pair<ino_t, nlink_t> inode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return {info.st_ino, info.st_nlink};
}

// Two launchers of one data folder install the same downloads into two install roots (the location
// changed between their installations), with the kernel's folder locks and where flock is refused.
// The first one is held, either once it holds its downloads (before it has planned a file) or
// between the check of a download's link and the link, while the second one links those downloads
// and activates: the second one's removal leaves every download the first one planned, and the
// first one, finding names it did not make on a download, copies it instead. Both complete, no
// installed file of one root is a file of the other, nothing is fetched twice, and the second one's
// record, which the first one's hold kept it from carrying out, goes at its next start.
TEST_F(InstalledDownloadsCli, TwoLaunchersWithTwoRootsNeverShareAnInstalledFileNorTakeThePlannedDownloads) {
    serve();
    const fs::path second_root = temp / "second" / "Game";
    auto set_root = [](testing::CliDriver& cli, const fs::path& root) {
        json::Value settings = cli.call("get_settings")["value"];
        settings["installRoot"] = root.string();
        const json::Value updated = cli.call("update_settings", json::Value{{"settings", settings}});
        ASSERT_EQ(updated.value("ok", false), true) << updated;
    };
    auto download = [&](testing::CliDriver& cli) {
        const json::Value started = cli.call("start_download")["value"];
        if (started["state"] == "downloading") { ASSERT_TRUE(wait_for_end(cli, "download-state")); }
        ASSERT_TRUE(has_state(cli.lines, "download-state", {"completed"})) << json::Value(cli.lines).dump();
    };
    auto records = [&] {
        const auto present = names();
        return std::count_if(present.begin(), present.end(), [](const std::string& n) { return n.starts_with(".installed-"); });
    };
    for (const std::string_view hold : {"TORVANE_TEST_HOLD_INSTALLATION_DOWNLOADS_AT", "TORVANE_TEST_HOLD_LINK_AT"}) {
        for (const bool locks : {true, false}) {
            SCOPED_TRACE(std::string(hold) + (locks ? ", flock" : ", flock refused"));
            refused_calls = locks ? std::vector<std::string>{} : std::vector<std::string>{"flock=ENOLCK"};
            fs::remove_all(temp / "data");
            fs::remove_all(temp / "second");
            fs::remove(temp / "gate");
            fs::remove(temp / "gate.waiting");
            const fs::path gate = make_gate("gate");
            const std::size_t before = game_file_requests();
            auto first = start_cli("first", {std::string(hold) + "=" + gate.string()});
            auto second = start_cli("second");
            ASSERT_NO_FATAL_FAILURE(set_root(*second, second_root));
            ASSERT_NO_FATAL_FAILURE(download(*second));
            ASSERT_NO_FATAL_FAILURE(set_root(*first, root()));
            ASSERT_NO_FATAL_FAILURE(download(*first));
            const std::size_t fetched = game_file_requests();
            EXPECT_EQ(fetched - before, kFiles.size());

            ASSERT_EQ(first->call("apply_update")["value"]["state"], "building");
            ASSERT_TRUE(testing::eventually([&] { return fs::exists(gate.string() + ".waiting"); }, testing::kCliWait))
                << json::Value(first->lines).dump();

            ASSERT_NO_FATAL_FAILURE(set_root(*second, second_root));
            ASSERT_EQ(second->call("apply_update")["value"]["state"], "building") << json::Value(second->lines).dump();
            ASSERT_TRUE(wait_for_end(*second, "install-state"));
            ASSERT_TRUE(has_state(second->lines, "install-state", {"completed"})) << json::Value(second->lines).dump();
            // The first one's installation still runs: every download it planned stays, and so
            // does the record the second one could not carry out.
            expect_every_file_ready();
            EXPECT_EQ(records(), 1);
            std::size_t linked = 0;
            for (const auto& [path, content] : kFiles) {
                const auto installed = inode_of(second_root / "versions" / "2.0" / path);
                const auto ready = inode_of(downloads() / download_ready_name(sha256_hex(content)));
                if (installed.first != ready.first) continue;
                ++linked;
                // The download's name and the second root's: no name of the first one's is left on it.
                EXPECT_EQ(ready.second, 2u) << path;
            }
            EXPECT_GE(linked, 1u) << "the second launcher linked none of the downloads";

            open_gate(gate);
            ASSERT_TRUE(wait_for_end(*first, "install-state"));
            EXPECT_TRUE(has_state(first->lines, "install-state", {"completed"})) << json::Value(first->lines).dump();
            for (const auto& [path, content] : kFiles) {
                SCOPED_TRACE(path);
                const fs::path mine = root() / "versions" / "2.0" / path;
                const fs::path theirs = second_root / "versions" / "2.0" / path;
                EXPECT_TRUE(read_text(mine) == content);
                EXPECT_TRUE(read_text(theirs) == content);
                EXPECT_NE(inode_of(mine).first, inode_of(theirs).first);
                EXPECT_EQ(inode_of(mine).second, 1u);
                EXPECT_EQ(inode_of(theirs).second, 1u);
            }
            // The first one's removal took the downloads once its version was active; the second
            // one's record goes at its next start, which finds its version whole. None was fetched again.
            EXPECT_TRUE(downloads_ending(".ready").empty());
            EXPECT_EQ(records(), 1);
            const json::Value again = second->call("start_download")["value"];
            EXPECT_EQ(again["message"], "All required content is already available.") << again;
            EXPECT_EQ(records(), 0);
            first->finish();
            second->finish();
            for (const auto& name : names()) EXPECT_FALSE(is_record_draft(name)) << name;
            EXPECT_EQ(game_file_requests(), fetched);
            for (const std::string_view name : {"first", "second"}) {
                const std::string told = read_text(temp / ("stderr-" + std::string(name) + ".txt"));
                EXPECT_EQ(told.find("folder locks are refused (No locks available)") != std::string::npos, !locks) << told;
            }
            if (HasFailure()) return;
        }
    }
}

// A launcher stopped at each file operation of the installation of 1.0; the next run downloads and
// installs 2.0. When the stop came after 1.0 was activated, 1.0's downloads are gone once 2.0 is
// installed; when it came before, they are all kept.
TEST_F(InstalledDownloadsCli, EveryStopLeavesTheRemovalOfAnActivatedVersionsDownloadsToTheNextRunOfAnyVersion) {
    const testing::ReleaseSigning::GameFiles old_files = {{"Torvane.x86_64", "the old game executable"},
                                                          {"data/a.pak", "old first data pack"},
                                                          {"data/big.pak", std::string(4096, 'o')}};
    const auto old_release = signing.game_release(old_files, testing::kPreviewKeyId, [](json::Value& latest) {
        latest["version"] = "1.0";
        latest["releaseSequence"] = 4;
    });
    const auto new_release = signing.game_release(kFiles, testing::kPreviewKeyId);
    const fs::path old_downloads = downloads().parent_path() / "1.0";
    auto old_ready = [&] {
        std::vector<std::string> names;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(old_downloads, error))
            if (entry.path().filename().string().ends_with(".ready") ||
                entry.path().filename().string().starts_with(".installed-"))
                names.push_back(entry.path().filename().string());
        return names;
    };
    serve();
    int stops_after_activation = 0;
    int stops_before = 0;
    for (int n = 1; n <= 200; ++n) {
        SCOPED_TRACE("stopped after file operation " + std::to_string(n));
        fs::remove_all(temp / "data");
        testing::ReleaseSigning::publish(temp / "site" / "preview", old_release, old_files);
        auto stopped = start_cli("stopped", {"TORVANE_TEST_EXIT_AFTER_FILE_OPERATION=" + std::to_string(n)});
        ASSERT_EQ(stopped->call("start_download")["value"]["state"], "downloading");
        ASSERT_TRUE(wait_for_end(*stopped, "download-state"));
        stopped->call("apply_update");
        const bool completed = wait_for_end(*stopped, "install-state");
        stopped->finish(completed ? 0 : kStoppedStatus);
        if (completed) break;
        const bool activated = read_text(root() / ".current") == "1.0\n";
        (activated ? stops_after_activation : stops_before) += 1;

        testing::ReleaseSigning::publish(temp / "site" / "preview", new_release, kFiles);
        auto next = start_cli("next");
        ASSERT_EQ(next->call("start_download")["value"]["state"], "downloading") << json::Value(next->lines).dump();
        ASSERT_TRUE(wait_for_end(*next, "download-state"));
        ASSERT_TRUE(has_state(next->lines, "download-state", {"completed"})) << json::Value(next->lines).dump();
        ASSERT_EQ(next->call("apply_update")["value"]["state"], "building") << json::Value(next->lines).dump();
        ASSERT_TRUE(wait_for_end(*next, "install-state"));
        EXPECT_TRUE(has_state(next->lines, "install-state", {"completed"})) << json::Value(next->lines).dump();
        next->finish();
        expect_clean();
        const auto left = old_ready();
        if (activated) {
            EXPECT_TRUE(left.empty()) << left.size() << " of 1.0's downloads left";
        } else {
            EXPECT_EQ(std::count_if(left.begin(), left.end(), [](const std::string& n) { return n.ends_with(".ready"); }),
                      static_cast<std::ptrdiff_t>(old_files.size()));
        }
        if (HasFailure()) break;
    }
    EXPECT_GT(stops_after_activation, 0);
    EXPECT_GT(stops_before, 5);
}

}  // namespace
}  // namespace torvane
