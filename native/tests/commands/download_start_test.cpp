// `start_download` through the dispatcher against a real release host: nginx over HTTPS serving a
// release signed with test keys, valid now, and its game files.
#include <algorithm>
#include <thread>

#include <gtest/gtest.h>

#include "commands/dispatcher.hpp"
#include "signed_release.hpp"
#include "startup/startup.hpp"
#include "support/nginx_host.hpp"
#include "support/poll.hpp"
#include "support/recording_app.hpp"
#include "support/temp_folder.hpp"
#include "support/test_pki.hpp"

namespace torvane {
namespace {

using testing::write_text;

const std::vector<std::pair<std::string, std::string>> kGameFiles = {
    {"Torvane.x86_64", "the game executable"}, {"data/a.pak", "first data pack"}, {"data/b.pak", "second"}};

class DownloadStart : public ::testing::Test {
protected:
    DownloadStart() : pki(temp / "pki"), site(temp / "site") {
        release = signing.game_release(kGameFiles, "test-current");
        testing::ReleaseSigning::publish(site / "preview", release, kGameFiles);
        serve();
    }

    // The release host, with `locations` added to its server, and a launcher context that uses it.
    void serve(const std::string& locations = "") {
        context.reset();
        host.emplace(temp / "nginx", site, pki, locations);
        BuildConfig config;
        config.release_host = host->base_url();
        config.test_ca_file = pki.ca_file().string();
        config.account_service = "https://api.torvane.example";
        config.realtime_host = "play.torvane.example";
        context.emplace(config, &log, app);
        register_launcher_commands(context->commands);
        const auto policy = signing.policy();
        context->trust_policy = [policy] { return Result<release::ReleaseTrustPolicy>(policy); };
    }

    CommandAnswer call(std::string name) {
        testing::Answers answers;
        EXPECT_TRUE(command_dispatch(*context, CommandCall{std::move(name), json::Value::object(), answers.responder()}));
        return answers.wait_for(1).at(0);
    }

    // Waits (bounded) until the store's record reaches a final state.
    DownloadSnapshot wait_for_end() {
        static_cast<void>(testing::eventually([&] {
            const auto state = context->stores.downloads->snapshot().state;
            return state == DownloadState::completed || state == DownloadState::failed;
        }));
        return context->stores.downloads->snapshot();
    }

    std::filesystem::path download_folder() const { return home.launcher_data() / "downloads" / "2.0"; }

    testing::DataHome home;
    testing::TempFolder temp;
    testing::TestPki pki;
    std::filesystem::path site;
    testing::ReleaseSigning signing;
    testing::SignedRelease release;
    std::optional<testing::NginxHost> host;
    testing::RecordingApp app;
    testing::RecordingLog log;
    std::optional<LauncherContext> context;
};

TEST_F(DownloadStart, DownloadsEveryMissingFileAndEndsCompleted) {
    const auto reply = call("start_download");
    ASSERT_EQ(reply.outcome, CommandAnswer::Outcome::ok) << json::dump_compact(reply.value);
    EXPECT_EQ(reply.value["state"], "downloading");
    EXPECT_EQ(reply.value["version"], "2.0");
    EXPECT_EQ(reply.value["totalFiles"], 3);
    EXPECT_EQ(reply.value["totalBytes"], 40);
    EXPECT_EQ(reply.value["message"], "Downloading verified content.");
    EXPECT_EQ(reply.value["operationId"].get<std::string>().size(), 32u);

    const auto end = wait_for_end();
    EXPECT_EQ(end.state, DownloadState::completed) << end.message;
    EXPECT_EQ(end.message, "Download completed and every file passed SHA-256 verification.");
    for (const auto& [path, content] : kGameFiles)
        EXPECT_EQ(testing::read_text(download_folder() / (sha256_hex(content) + ".ready")), content) << path;

    // Planning first, then the published record, in that order.
    const auto events = app.events();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0].second["state"], "planning");
    EXPECT_EQ(events[0].second["message"], "Building verified download plan.");
    EXPECT_EQ(events[1].second, reply.value);
    EXPECT_TRUE(log.snapshot().empty());

    // The verified downloads are reused: a second start fetches nothing and completes again.
    const auto again = call("start_download");
    EXPECT_EQ(again.value["state"], "downloading");
    EXPECT_EQ(wait_for_end().state, DownloadState::completed);
}

TEST_F(DownloadStart, AnInstalledVersionWithEveryFileHasNothingToFetch) {
    const auto version = home.path() / "Torvane" / "Game-Preview" / "versions" / "2.0";
    for (const auto& [path, content] : kGameFiles) write_text(version / path, content);
    write_text(home.path() / "Torvane" / "Game-Preview" / ".current", "2.0\n");
    const auto reply = call("start_download");
    ASSERT_EQ(reply.outcome, CommandAnswer::Outcome::ok) << json::dump_compact(reply.value);
    EXPECT_EQ(reply.value["state"], "completed");
    EXPECT_EQ(reply.value["message"], "All required content is already available.");
    EXPECT_EQ(reply.value["totalFiles"], 0);
    EXPECT_EQ(reply.value["totalBytes"], 0);
    EXPECT_FALSE(std::filesystem::exists(download_folder() / (sha256_hex(kGameFiles[0].second) + ".ready")));
}

TEST_F(DownloadStart, ASecondStartWhilePlanningOrDownloadingIsRefused) {
    context->stores.downloads->update([](DownloadStoreState& s) { s.record.state = DownloadState::downloading; });
    const auto refused = call("start_download");
    EXPECT_EQ(json::dump_compact(refused.value), R"({"kind":"state","message":"A download operation is already active."})");
    EXPECT_EQ(log.snapshot(), std::vector<std::string>{"download.start.failed state"});
    EXPECT_TRUE(app.events().empty());
}

TEST_F(DownloadStart, APlanThatCannotBeFetchedMarksTheOperationFailed) {
    std::filesystem::remove(site / "preview" / "latest.json");
    const auto reply = call("start_download");
    EXPECT_EQ(json::dump_compact(reply.value),
              R"({"kind":"service","message":"Signed release service returned HTTP 404."})");
    const auto record = context->stores.downloads->snapshot();
    EXPECT_EQ(record.state, DownloadState::failed);
    EXPECT_EQ(record.message, "Download planning failed.");
    EXPECT_EQ(log.snapshot(), std::vector<std::string>{"download.start.failed service"});
}

TEST_F(DownloadStart, APauseDuringPlanningPublishesTheOperationPaused) {
    // The latest-release document comes slowly (nginx sends a second's worth at once, then paces
    // the rest over about four seconds), so the planning is still going when the pause arrives.
    serve("location = /preview/latest.json { limit_rate " +
          std::to_string(std::max<std::size_t>(1, release.latest.document.size() / 5)) + "; }");
    // The pause arrives while the first operation plans: it is kept, and no file is fetched.
    context->stores.downloads->update([](DownloadStoreState& s) {
        s.record.state = DownloadState::cancelled;  // a previous operation that was stopped
    });
    std::thread pauser([&] {
        if (testing::eventually([&] { return context->stores.downloads->snapshot().state == DownloadState::planning; }))
            static_cast<void>(signal_download_operation(*context->stores.downloads, app, DownloadControlValue::pause));
    });
    const auto reply = call("start_download");
    pauser.join();
    ASSERT_EQ(reply.outcome, CommandAnswer::Outcome::ok);
    EXPECT_EQ(reply.value["state"], "paused");
    EXPECT_EQ(reply.value["message"], "Download paused. Partial files were retained.");
    // Had a download task been started, it would have fetched the files before it ended.
    ASSERT_TRUE(testing::eventually([&] { return context->stores.downloads->task_turns.all_ended(); }));
    EXPECT_FALSE(std::filesystem::exists(download_folder() / (sha256_hex(kGameFiles[0].second) + ".ready")));
}

}  // namespace
}  // namespace torvane
