// The download commands as a player presses them, through the real torvane-cli of a test build
// against nginx: the latest-release document is served slowly enough that a planning is still in
// flight when the next commands arrive, and the game files slowly enough that a cancel meets running
// transfers. Whatever the sequence, at most one operation runs, the final record is the player's
// last command, no transfer writes after the cancel's reply, and a later download and update
// complete.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "core/sha256.hpp"
#include "signed_release.hpp"
#include "support/cli_driver.hpp"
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

// The most one transfer can write after it passed its last checkpoint: one piece of the body as
// libcurl hands it over (its default receive buffer).
constexpr std::uint64_t kPieceBytes = 16 * 1024;
constexpr std::size_t kFileBytes = 768 * 1024;

testing::ReleaseSigning::GameFiles game_files() {
    testing::ReleaseSigning::GameFiles files;
    const char* paths[] = {"Torvane.x86_64", "data/a.pak", "data/b.pak"};
    for (std::size_t f = 0; f < 3; ++f) {
        std::string bytes(kFileBytes, '\0');
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131 + f * 17) % 251);
        files.emplace_back(paths[f], std::move(bytes));
    }
    return files;
}

// The sizes of the ".part" files in a folder, by name.
std::map<std::string, std::uint64_t> part_sizes(const fs::path& folder) {
    std::map<std::string, std::uint64_t> sizes;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        if (entry.path().extension() == ".part") sizes[entry.path().filename().string()] = fs::file_size(entry.path());
    }
    return sizes;
}

// How many ".part" files the process holds open.
std::size_t open_parts(pid_t pid) {
    std::size_t open = 0;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        std::error_code unreadable;
        if (fs::read_symlink(entry.path(), unreadable).string().ends_with(".part")) ++open;
    }
    return open;
}

// The operations that were published as downloading, in the order they were, and whether one was
// published while an earlier one still said downloading.
struct Published {
    std::vector<std::string> downloading;
    bool overlapped = false;
};
Published published_downloading(const Lines& events) {
    Published found;
    std::string running;  // the operation the last record showed downloading, if any
    for (const auto& record : events) {
        const std::string id = record["operationId"].get<std::string>();
        const bool downloading = record["state"] == "downloading";
        if (downloading && std::find(found.downloading.begin(), found.downloading.end(), id) == found.downloading.end()) {
            if (!running.empty() && running != id) found.overlapped = true;
            found.downloading.push_back(id);
        }
        running = downloading ? id : "";
    }
    return found;
}

class DownloadSequences : public ::testing::Test {
protected:
    DownloadSequences() : pki(temp / "pki"), files(game_files()) {
        testing::prepare_cli_folder(temp.path(), signing);
        release = signing.game_release(files, testing::kPreviewKeyId);
        testing::ReleaseSigning::publish(temp / "site" / "preview", release, files);
        // nginx sends a second's worth at once, then paces the rest: the latest-release document
        // takes about three seconds, each game file about two.
        const std::size_t latest_rate = std::max<std::size_t>(1, release.latest.document.size() / 4);
        host.emplace(temp / "nginx", temp / "site", pki,
                     "location = /preview/latest.json { limit_rate " + std::to_string(latest_rate) +
                         "; }\n    location /preview/files/ { limit_rate 256k; }");
    }

    std::unique_ptr<testing::CliDriver> start_cli() const {
        return std::make_unique<testing::CliDriver>(
            TORVANE_CLI_PATH, testing::release_host_environment(temp.path(), host->base_url(), pki.ca_file(), temp / "trust.json"),
            temp / "cli-stderr.txt");
    }

    fs::path download_folder() const { return temp / "data" / "Torvane" / "Launcher-Preview" / "downloads" / "2.0"; }

    testing::TempFolder temp;
    testing::TestPki pki;
    testing::ReleaseSigning signing;
    testing::ReleaseSigning::GameFiles files;
    testing::SignedRelease release;
    std::optional<testing::NginxHost> host;
};

TEST_F(DownloadSequences, ThePlayersLastCommandWinsAndOneOperationRunsAtATime) {
    enum class Moment : std::uint8_t { planning, transferring };
    struct Case {
        std::string_view name;
        Moment moment;                      // what the commands after the first start meet
        std::vector<std::string> commands;  // pressed in turn once that moment has come
        std::string final_state;
        std::size_t published_downloading;
    };
    const Case cases[] = {
        {"start, pause during planning, start, cancel", Moment::planning,
         {"pause_download", "start_download", "cancel_download"}, "cancelled", 0},
        {"start, pause, start, pause during planning", Moment::planning,
         {"pause_download", "start_download", "pause_download"}, "paused", 0},
        {"start, cancel during a transfer", Moment::transferring, {"cancel_download"}, "cancelled", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(temp / "data");
        auto cli = start_cli();
        cli->send(R"({"command":"start_download"})");
        if (c.moment == Moment::planning) {
            ASSERT_TRUE(cli->read_until([](const Lines& l) { return has_state(l, "download-state", {"planning"}); }));
        } else {
            ASSERT_TRUE(cli->read_until([](const Lines& l) {
                return std::any_of(l.begin(), l.end(), [](const json::Value& line) {
                    return line.value("event", "") == "download-state" && line["payload"]["state"] == "downloading" &&
                           line["payload"]["downloadedBytes"].get<std::uint64_t>() > 0;
                });
            })) << json::Value(cli->lines).dump();
        }
        // Pressed one after another: each command once the one before has answered. A start
        // during planning answers at once, with the planning's record.
        std::size_t starts = 1;
        for (const auto& command : c.commands) {
            starts += command == "start_download" ? 1 : 0;
            const json::Value answered = cli->call(command);
            EXPECT_EQ(answered.value("ok", false), true) << answered;
            if (command == "start_download") { EXPECT_EQ(answered["value"]["state"], "planning") << answered; }
        }
        // The first start answers once its planning ends.
        ASSERT_TRUE(cli->read_until([&](const Lines&) { return cli->replies("start_download").size() == starts; }))
            << json::Value(cli->lines).dump();
        const auto at_reply = part_sizes(download_folder());
        EXPECT_EQ(cli->replies("start_download").back().value("ok", false), true) << json::Value(cli->lines).dump();

        // No ".part" is held open once the transfers reached their checkpoints, and none grew by
        // more than the piece a transfer had already passed its last checkpoint with.
        (void)testing::eventually([&] { return open_parts(cli->pid()) == 0; }, testing::kCliWait);
        EXPECT_EQ(open_parts(cli->pid()), 0u);
        const auto stopped = part_sizes(download_folder());
        for (const auto& [name, size] : stopped) {
            const std::uint64_t before = at_reply.contains(name) ? at_reply.at(name) : 0;
            EXPECT_LE(size, before + kPieceBytes) << name;
        }
        if (c.moment == Moment::planning) { EXPECT_TRUE(stopped.empty()); }

        const json::Value record = cli->call("get_download_state")["value"];
        EXPECT_EQ(record["state"], c.final_state) << json::Value(cli->lines).dump();
        EXPECT_EQ(part_sizes(download_folder()), stopped);
        const Published published = published_downloading(cli->events("download-state"));
        EXPECT_EQ(published.downloading.size(), c.published_downloading);
        EXPECT_FALSE(published.overlapped);

        // A later download brings every file, verified, and the update applies it.
        cli->lines.clear();
        cli->send(R"({"command":"start_download"})");
        ASSERT_TRUE(cli->read_until([](const Lines& l) {
            return has_state(l, "download-state", {"completed", "failed"});
        }, std::chrono::seconds(60))) << json::Value(cli->lines).dump();
        EXPECT_TRUE(has_state(cli->lines, "download-state", {"completed"})) << json::Value(cli->lines).dump();
        for (const auto& [path, content] : files)
            EXPECT_EQ(sha256_hex(read_text(download_folder() / (sha256_hex(content) + ".ready"))), sha256_hex(content)) << path;
        EXPECT_TRUE(part_sizes(download_folder()).empty());
        EXPECT_EQ(cli->call("apply_update").value("ok", false), true) << json::Value(cli->lines).dump();
        ASSERT_TRUE(cli->read_until([](const Lines& l) {
            return has_state(l, "install-state", {"completed", "failed"});
        }, std::chrono::seconds(60)));
        EXPECT_TRUE(has_state(cli->lines, "install-state", {"completed"})) << json::Value(cli->lines).dump();
        cli->finish();
    }
}

}  // namespace
}  // namespace torvane
