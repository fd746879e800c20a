// The refresh against a real release host: nginx over HTTPS serving documents signed with test keys.
#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include "commands/dispatcher.hpp"
#include "planning/launcher_state.hpp"
#include "planning/release_plan.hpp"
#include "release/document_limits.hpp"
#include "signed_release.hpp"
#include "startup/startup.hpp"
#include "support/nginx_host.hpp"
#include "support/ports.hpp"
#include "support/recording_app.hpp"
#include "support/scripted_source.hpp"
#include "support/temp_folder.hpp"
#include "support/test_pki.hpp"

namespace torvane {
namespace {

using testing::write_text;

// The game files of the test release: their contents, so the local copies can match.
const std::vector<std::pair<std::string, std::string>> kGameFiles = {
    {"Torvane.x86_64", "the game executable"}, {"data/a.pak", "first data pack"}, {"data/b.pak", "second"}};

// 19 + 15 + 6 = 40 bytes, the download and staging size the replies below expect.
std::uint64_t total_size() { return testing::ReleaseSigning::total_size(kGameFiles); }

class SignedRefresh : public ::testing::Test {
protected:
    // temp is declared before pki, site and root, so it already exists when they are built inside
    // it.
    SignedRefresh() : pki(temp / "pki"), site(temp / "site"), root(temp / "game") {
        std::filesystem::create_directories(root);
    }

    // A release of `version` whose file list holds the real digests of kGameFiles.
    testing::SignedRelease release(std::string version, std::uint64_t sequence) const {
        // The latest record names this version, its release sequence, the file list it is
        // published under and the sum of the kGameFiles sizes.
        auto edit_latest = [&](json::Value& latest) {
            latest["version"] = version;
            latest["releaseSequence"] = sequence;
            latest["fileManifest"] = "releases/client-files-" + version + ".json";
            latest["clientFilesTotalSize"] = total_size();
        };
        auto edit_files = [](json::Value& files) { testing::ReleaseSigning::list_game_files(files, kGameFiles); };
        return signing.release(edit_latest, edit_files);
    }

    void publish(const testing::SignedRelease& r) const {
        // Documents go under site/preview, the folder that the default channel's base address
        // points to on the host.
        testing::ReleaseSigning::publish(site / "preview", r);
    }

    void install(std::string_view version, const testing::SignedRelease& r) const {
        // Lays the game files out under root as the given version, together with the signed
        // documents of r.
        testing::ReleaseSigning::install(root, version, r, kGameFiles);
    }

    BuildConfig config() {
        // nginx starts on the first call and stays up for the rest of the test, so documents
        // republished later are served by the same host.
        if (!host) host.emplace(temp / "nginx", site, pki);
        BuildConfig c;
        c.release_host = host->base_url();
        c.test_ca_file = pki.ca_file().string();
        c.account_service = "https://api.torvane.example";
        c.realtime_host = "play.torvane.example";
        return c;
    }

    Result<LauncherStateSnapshot> refresh() {
        const BuildConfig c = config();
        // The signed plan is fetched and checked at a fixed time rather than the current clock.
        // Only after that succeeds is the state worked out on a one-thread runtime.
        auto plan = fetch_signed_release_plan(c, policy, root, testing::utc("2026-10-02T00:00:00Z"));
        if (!plan) return std::unexpected(plan.error());
        platform::Runtime runtime(1, 1);
        return asio::co_spawn(runtime.io(), launcher_state_for_plan(runtime, c, root, std::move(*plan)),
                              asio::use_future)
            .get();
    }

    testing::TempFolder temp;
    testing::TestPki pki;
    std::filesystem::path site;
    std::filesystem::path root;
    testing::ReleaseSigning signing;
    // Built from signing, which is declared just above and so is already constructed.
    release::ReleaseTrustPolicy policy = signing.policy();
    std::optional<testing::NginxHost> host;
};

TEST_F(SignedRefresh, NotInstalledWithTheExactReply) {
    publish(release("2.0", 5));
    auto s = refresh();
    ASSERT_TRUE(s) << s.error().message;
    // Three files of 40 bytes in all and none on disk, so every file is downloaded.
    EXPECT_EQ(json::dump_compact(serialize_launcher_state(*s)),
              R"({"state":"notInstalled","version":"2.0","installedVersion":null,"installPath":")" + root.string() +
                  R"(","primaryAction":"INSTALL","serviceStatus":"All systems operational","channel":"preview",)"
                  R"("patchPlan":{"retainedFiles":0,"downloadFiles":3,"removeFiles":0,"retainedBytes":0,)"
                  R"("downloadBytes":40,"reclaimableBytes":0,"requiredStagingBytes":40}})");
}

TEST_F(SignedRefresh, ReadyUpdateAndRepairAgainstInstalledReceipts) {
    const auto current = release("2.0", 5);
    publish(current);
    install("2.0", current);
    auto ready = refresh();
    ASSERT_TRUE(ready) << ready.error().message;
    EXPECT_EQ(ready->state, "ready");
    // All three local files match the published digests: 40 bytes are retained and none are
    // fetched.
    EXPECT_EQ(ready->patchPlan, (PatchPlan{3, 0, 0, 40, 0, 0, 40}));

    write_text(root / "versions" / "2.0" / "stray.log", "12345");
    auto repair = refresh();
    ASSERT_TRUE(repair);
    EXPECT_EQ(repair->state, "repairRequired");
    // The five-byte stray.log is one removal of 5 reclaimable bytes, while the three game files
    // are still retained.
    EXPECT_EQ(repair->patchPlan, (PatchPlan{3, 0, 1, 40, 0, 5, 40}));

    // A higher version and sequence is published while stray.log is still present. The version
    // difference makes this an update, not a repair.
    publish(release("2.1", 6));
    auto update = refresh();
    ASSERT_TRUE(update) << update.error().message;
    EXPECT_EQ(update->state, "updateAvailable");
    EXPECT_EQ(update->version, "2.1");
    EXPECT_EQ(update->installedVersion, "2.0");
}

TEST_F(SignedRefresh, AReleaseBelowTheInstalledOneIsRefused) {
    const auto installed = release("2.1", 6);
    install("2.1", installed);
    publish(release("2.0", 5));
    auto s = refresh();
    // The installed 2.1 at sequence 6 outranks the published 2.0 at sequence 5, so the refresh
    // fails with a release-trust error.
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().kind, ErrorKind::releaseTrust);
}

TEST_F(SignedRefresh, TheReceiptKeepsTheExactBytesServed) {
    const auto r = release("2.0", 5);
    publish(r);
    auto plan = fetch_signed_release_plan(config(), policy, root, testing::utc("2026-10-02T00:00:00Z"));
    ASSERT_TRUE(plan) << plan.error().message;
    ASSERT_TRUE(plan->receipt);
    // The receipt holds the served documents and signatures exactly as fetched, so they compare
    // byte for byte with what was published.
    EXPECT_EQ(plan->receipt->latest_document, r.latest.document);
    EXPECT_EQ(plan->receipt->latest_signature, r.latest.signature);
    EXPECT_EQ(plan->receipt->manifest_file_name, r.files_name);
    EXPECT_EQ(plan->receipt->manifest_document, r.files.document);
    EXPECT_EQ(plan->receipt->manifest_signature, r.files.signature);
    EXPECT_EQ(plan->client_manifest.files.size(), 3u);
    // The signed list carries no mirrors for these files.
    EXPECT_TRUE(plan->client_manifest.files[0].mirrors.empty());
}

// Every way the release host can fail the fetch, each answered with its record and one log line.
TEST(RefreshCommand, EachFetchFailureIsLoggedOnce) {
    testing::TempFolder temp;
    testing::DataHome home;
    testing::TestPki pki(temp / "pki");
    const auto site = temp / "site";
    // One byte over the signed document limit, served once with its length declared and once
    // chunked.
    write_text(site / "over" / "preview" / "latest.json", std::string(kMaxSignedDocumentBytes + 1, 'x'));
    write_text(site / "chunked" / "preview" / "latest.json", std::string(kMaxSignedDocumentBytes + 1, 'x'));
    // /moved/ answers 302, pointing at the oversized document, and /chunked/ passes bodies through
    // sub_filter so they arrive with no declared length.
    testing::NginxHost nginx(temp / "nginx", site, pki,
                             "location /moved/ { return 302 /over/preview/latest.json; }\n"
                             "location /chunked/ { sub_filter 'never-there' 'x'; sub_filter_once off; sub_filter_types *; }\n");
    // Declares 100 bytes of body but sends only 40 before the connection ends.
    testing::ScriptedSource cut(pki, {{"HTTP/1.1 200 OK\r\nContent-Length: 100", std::string(40, '{'), false}});

    struct Case { std::string_view name; std::string release_host; std::string record; };
    // Each base gets the channel path and document name appended, so /moved becomes a request
    // under /moved/preview/ that hits the 302 rule.
    const Case cases[] = {
        {"redirect not followed", nginx.base_url() + "/moved",
         R"({"kind":"service","message":"Signed release service returned HTTP 302."})"},
        {"declared one byte over the limit", nginx.base_url() + "/over",
         R"({"kind":"releaseTrust","message":"Signed release document exceeds its size limit."})"},
        {"chunked past the limit", nginx.base_url() + "/chunked",
         R"({"kind":"releaseTrust","message":"Signed release document exceeds its size limit."})"},
        {"connection closed mid-body", cut.base_url(),
         R"({"kind":"network","message":"Signed release document was incomplete."})"},
        {"host down", "https://127.0.0.1:" + std::to_string(testing::unused_loopback_port()),
         R"({"kind":"network","message":"Signed release service is unavailable."})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::RecordingApp app;
        testing::RecordingLog log;
        BuildConfig config;
        config.release_host = c.release_host;
        config.test_ca_file = pki.ca_file().string();
        // Five seconds bounds each request, so the cut-connection and down-host cases end within
        // the test.
        config.release_time_limit = std::chrono::seconds(5);
        // A fresh app, log and context for each case keeps each case's answers and log lines
        // apart.
        LauncherContext context(config, &log, app);
        register_launcher_commands(context.commands);
        testing::Answers answers;
        ASSERT_TRUE(command_dispatch(context, CommandCall{"refresh_launcher_state", json::Value::object(), answers.responder()}));
        // Each case must produce exactly one answer, carrying the error record, and exactly one
        // failure line in the log.
        const auto all = answers.wait_for(1);
        ASSERT_EQ(all.size(), 1u);
        EXPECT_EQ(json::dump_compact(all[0].value), c.record);
        const auto lines = log.snapshot();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_TRUE(lines[0].starts_with("launcher.refresh.failed ")) << lines[0];
    }
}

TEST(RefreshCommand, ALocalGameBuildOverrideIsRefusedFirst) {
    testing::DataHome home;
    // Set to an empty string, which still counts as asking for a local build, so it is refused
    // before any release fetch is tried.
    testing::ScopedEnv local("TORVANE_DEVELOPMENT_GAME_DIRECTORY", std::string());
    testing::RecordingApp app;
    testing::RecordingLog log;
    LauncherContext context(BuildConfig{}, &log, app);
    register_launcher_commands(context.commands);
    testing::Answers answers;
    ASSERT_TRUE(command_dispatch(context, CommandCall{"refresh_launcher_state", json::Value::object(), answers.responder()}));
    EXPECT_EQ(json::dump_compact(answers.wait_for(1).at(0).value),
              R"({"kind":"configuration","message":"A local game build is allowed only in a Development debug launcher."})");
    // The failure line is the fixed prefix followed by the error kind.
    EXPECT_EQ(log.snapshot(), std::vector<std::string>{"launcher.refresh.failed configuration"});
}

}  // namespace
}  // namespace torvane
