// `apply_update` through the dispatcher against a release host on loopback, and an installation of a
// signed release whose receipt must keep the exact bytes the host served.
#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include "commands/dispatcher.hpp"
#include "core/sha256.hpp"
#include "install/install_task.hpp"
#include "planning/release_plan.hpp"
#include "platform/files.hpp"
#include "settings/settings.hpp"
#include "signed_release.hpp"
#include "startup/startup.hpp"
#include "support/nginx_host.hpp"
#include "support/recording_app.hpp"
#include "support/temp_folder.hpp"
#include "support/test_pki.hpp"

namespace torvane {
namespace {

namespace fs = std::filesystem;
using testing::write_text;

// The release's three files; only "data/b.pak" differs between the installed 1.0 (content
// "second") and 1.1 ("second, changed").
const std::vector<std::pair<std::string, std::string>> kFiles = {
    {"Torvane.x86_64", "the game executable"}, {"data/a.pak", "first data pack"}, {"data/b.pak", "second, changed"}};

// Sum of the content lengths, 19 + 15 + 15 = 49 bytes, declared as the total size by both the
// served and the signed manifests.
std::uint64_t total_size() {
    std::uint64_t total = 0;
    for (const auto& [path, content] : kFiles) total += content.size();
    return total;
}

// A missing or unreadable file reads as "<unreadable>", so a comparison fails showing that value
// instead of aborting the test.
std::string read(const fs::path& path) { return platform::read_regular_file(path, false).value_or("<unreadable>"); }

// The development channel's unsigned release 1.1 on nginx, and version 1.0 installed with the same
// files except "data/b.pak".
class ApplyUpdate : public ::testing::Test {
public:
    // pki and site are built from temp's path, so temp must be declared before them; the host is
    // started once both release documents are on disk, and the context is built last from the
    // finished config.
    ApplyUpdate() : pki(temp / "pki"), site(temp / "site") {
        json::Value entries = json::Value::array();
        // Each entry's size and sha256 come from the same content the staged and installed files
        // hold, so verification of those files can match.
        for (const auto& [path, content] : kFiles)
            entries.push_back({{"path", path}, {"url", "files/" + path}, {"size", content.size()},
                               {"sha256", sha256_hex(content)}, {"mirrors", json::Value::array()}});
        json::Value files = {{"version", "1.1"}, {"basePath", "files"}, {"totalSize", total_size()}, {"files", entries}};
        // Under "preview", latest.json names release 1.1 with an empty client archive and points
        // at the file manifest below.
        write_text(site / "preview" / "latest.json",
                   R"({"version":"1.1","clientArchive":"","clientSha256":"","fileManifest":"files/client.json",)"
                   R"("executable":"Torvane.x86_64","backendUrl":"https://accounts.torvane.invalid",)"
                   R"("fishnetAddress":"realtime.torvane.invalid","fishnetPort":7770})");
        write_text(site / "preview" / "files" / "client.json", json::dump_compact(files));
        host.emplace(temp / "nginx", site, pki);

        config.channel = ReleaseChannel::development;
        config.release_host = host->base_url();
        config.test_ca_file = pki.ca_file().string();
        config.account_service = "https://accounts.torvane.invalid";
        config.realtime_host = "realtime.torvane.invalid";
        // Both folders come from the settings for the development channel, resolved after every
        // member, including home, has been constructed.
        root = settings::configured_install_root(config.channel).value();
        downloads = settings::downloads_directory(config.channel).value() / "1.1";
        for (const auto& [path, content] : kFiles)
            write_text(root / "versions" / "1.0" / path, path == "data/b.pak" ? "second" : content);
        write_text(root / ".current", "1.0\n");
        // Only the changed file is staged, named by its content hash plus ".ready"; the other two
        // exist only in the installed 1.0, with matching hashes.
        write_text(downloads / (sha256_hex("second, changed") + ".ready"), "second, changed");

        // The context takes log and app, which are declared before it and so outlive it.
        context.emplace(config, &log, app);
        register_launcher_commands(context->commands);
    }

    void complete_download(std::string version) {
        // Fakes a finished download; apply_update checks both the state and that the version
        // matches the one being applied.
        context->stores.downloads->update([&](DownloadStoreState& s) {
            s.record.state = DownloadState::completed;
            s.record.version = std::move(version);
        });
    }

    // Dispatches with empty arguments, expects the name to be handled and returns the single
    // answer.
    CommandAnswer apply() {
        testing::Answers answers;
        EXPECT_TRUE(command_dispatch(*context, CommandCall{"apply_update", json::Value::object(), answers.responder()}));
        return answers.wait_for(1).at(0);
    }

    // Declaration order is construction order: temp comes first because pki and site use its path,
    // and context comes last so it is destroyed before the log and app it refers to.
    testing::TempFolder temp;
    testing::DataHome home;
    testing::TestPki pki;
    fs::path site;
    std::optional<testing::NginxHost> host;
    BuildConfig config;
    fs::path root;
    fs::path downloads;
    testing::RecordingApp app;
    testing::RecordingLog log;
    std::optional<LauncherContext> context;
};

TEST_F(ApplyUpdate, StartsTheInstallationAndTheTaskActivatesTheRelease) {
    complete_download("1.1");
    const CommandAnswer answer = apply();
    ASSERT_EQ(answer.outcome, CommandAnswer::Outcome::ok) << answer.value;
    const InstallSnapshot started = context->stores.installs->snapshot();
    // Operation ids are 32 characters long.
    EXPECT_EQ(started.operation_id.size(), 32u);
    // The reply is the install record as the task starts: building, none of the three files done
    // yet.
    EXPECT_EQ(json::dump_compact(answer.value),
              R"({"operationId":")" + started.operation_id +
                  R"(","state":"building","version":"1.1","completedFiles":0,"totalFiles":3,)"
                  R"("message":"Building a verified staging version."})");

    // The task's last step publishes its final record.
    const auto events = app.wait_for_events([](const std::vector<testing::RecordingApp::Event>& seen) {
        // Waiting for either terminal state keeps a failed task from hanging the test; the state
        // check below then reports it.
        return !seen.empty() && (seen.back().second["state"] == "completed" || seen.back().second["state"] == "failed");
    });
    EXPECT_EQ(context->stores.installs->snapshot().state, InstallState::completed);
    ASSERT_FALSE(events.empty());
    // The first event published is the same record the command answered with.
    EXPECT_EQ(events.front().second, answer.value);  // sent before the reply
    for (const auto& [path, content] : kFiles) EXPECT_EQ(read(root / "versions" / "1.1" / path), content);
    EXPECT_FALSE(fs::exists(root / "versions" / "1.1" / ".release"));  // no receipt on the development channel
    EXPECT_EQ(read(root / ".current"), "1.1\n");
    // A successful installation writes nothing to the log.
    EXPECT_TRUE(log.snapshot().empty());
}

TEST_F(ApplyUpdate, RefusalsChangeNothingAndAreLogged) {
    struct Case {
        std::string_view name;
        std::function<void(ApplyUpdate&)> arrange;
        std::string record;
        std::string line;
    };
    // Each case arranges one condition that must make apply_update refuse, with the record and log
    // line expected.
    const Case cases[] = {
        {"the game runs",
         [](ApplyUpdate& t) {
             t.complete_download("1.1");
             // The download is complete for the right version, so only the running game causes the
             // refusal.
             t.context->stores.plays->update([](PlaySnapshot& r) { r.state = PlayState::running; });
         },
         R"({"kind":"gameRunning","message":"Close Torvane before applying an update or repair."})",
         "install.apply.failed gameRunning"},
        {"another installation is active",
         [](ApplyUpdate& t) {
             t.complete_download("1.1");
             // A verifying installation counts as active.
             t.context->stores.installs->update([](InstallSnapshot& r) { r.state = InstallState::verifying; });
         },
         R"({"kind":"state","message":"An installation operation is already active."})", "install.apply.failed state"},
        {"the download is still running",
         [](ApplyUpdate& t) {
             // The right version still downloading is refused just as a wrong version would be.
             t.context->stores.downloads->update([](DownloadStoreState& s) {
                 s.record.state = DownloadState::downloading;
                 s.record.version = "1.1";
             });
         },
         R"({"kind":"state","message":"Verified downloads must complete before installation."})",
         "install.apply.failed state"},
        {"the completed download is of another version", [](ApplyUpdate& t) { t.complete_download("1.0"); },
         R"({"kind":"state","message":"Verified downloads must complete before installation."})",
         "install.apply.failed state"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh context per case drops store changes made by earlier cases; the log is shared,
        // so its length is measured before each call.
        context.emplace(config, &log, app);
        register_launcher_commands(context->commands);
        app.clear_events();
        c.arrange(*this);
        const InstallSnapshot before = context->stores.installs->snapshot();
        const std::size_t lines = log.snapshot().size();
        const CommandAnswer answer = apply();
        EXPECT_EQ(json::dump_compact(answer.value), c.record);
        // A refusal leaves the install record exactly as it was and publishes no event.
        EXPECT_EQ(context->stores.installs->snapshot(), before);
        EXPECT_TRUE(app.events().empty());
        // Each refusal adds exactly one line, made of the command's code and the error kind.
        ASSERT_EQ(log.snapshot().size(), lines + 1);
        EXPECT_EQ(log.snapshot().back(), c.line);
        // The active version stays 1.0 in every case.
        EXPECT_EQ(read(root / ".current"), "1.0\n");
    }
}

// A signed release installed from the plan the host served: the receipt is the served bytes.
TEST(SignedInstall, TheReceiptIsByteEqualToWhatTheHostServed) {
    testing::TempFolder temp;
    testing::TestPki pki(temp / "pki");
    testing::ReleaseSigning signing;
    // Builds a signed release from two edits: one to latest.json, naming version 2.0 and its file
    // manifest, and one to that manifest, listing the three files.
    const auto r = signing.release(
        [](json::Value& latest) {
            latest["version"] = "2.0";
            latest["fileManifest"] = "releases/client-files-2.0.json";
            latest["clientFilesTotalSize"] = total_size();
        },
        [](json::Value& files) {
            json::Value entries = json::Value::array();
            for (const auto& [path, content] : kFiles)
                entries.push_back({{"path", path}, {"sha256", sha256_hex(content)}, {"size", content.size()},
                                   {"url", "files/" + path}});
            files["totalSize"] = total_size();
            files["files"] = entries;
        });
    const fs::path site = temp / "site";
    testing::ReleaseSigning::publish(site / "preview", r);
    testing::NginxHost host(temp / "nginx", site, pki);
    BuildConfig config;
    config.release_host = host.base_url();
    config.test_ca_file = pki.ca_file().string();
    config.account_service = "https://api.torvane.example";
    config.realtime_host = "play.torvane.example";

    const fs::path root = temp / "game";
    // Nothing is installed under root yet, so the plan is fetched with no earlier receipt; the
    // time is fixed so the signing policy sees the same moment on both fetches.
    auto plan = fetch_signed_release_plan(config, signing.policy(), root, testing::utc("2026-10-02T00:00:00Z"));
    ASSERT_TRUE(plan) << plan.error().message;
    InstallTaskInputs in;
    in.operation_id = "00000000000000000000000000000001";
    in.install_root = root;
    in.version = "2.0";
    in.download_folder = temp / "downloads" / "2.0";
    in.total_size = plan->client_manifest.totalSize;
    for (const auto& entry : plan->client_manifest.files) {
        // Every file is staged as "<sha256>.ready" with its kFiles content, looked up by the
        // manifest entry's path, since no earlier version exists to supply any of them.
        in.files.push_back(map_client_file(entry).value());
        write_text(in.download_folder / (in.files.back().sha256 + ".ready"),
                   std::find_if(kFiles.begin(), kFiles.end(), [&](auto& f) { return f.first == entry.path; })->second);
    }
    in.executable = "Torvane.x86_64";
    in.receipt = plan->receipt;
    auto store = std::make_shared<InstallStore>();
    // The store starts out carrying the same operation id as the task inputs.
    store->update([&](InstallSnapshot& s) { s.operation_id = in.operation_id; });
    testing::RecordingApp app;
    platform::Runtime runtime(1, 2);
    const auto outcome =
        asio::co_spawn(runtime.io(), run_install_task(runtime, store, app, std::move(in)), asio::use_future).get();

    ASSERT_TRUE(outcome) << outcome.error().message;
    ASSERT_EQ(store->snapshot().state, InstallState::completed) << store->snapshot().message;
    const fs::path receipt = root / "versions" / "2.0" / ".release";
    // Each receipt file must equal the served document or signature byte for byte, not a
    // re-serialised copy.
    EXPECT_EQ(read(receipt / "latest.json"), r.latest.document);
    EXPECT_EQ(read(receipt / "latest.json.sig"), r.latest.signature);
    EXPECT_EQ(read(receipt / r.files_name), r.files.document);
    EXPECT_EQ(read(receipt / (r.files_name + ".sig")), r.files.signature);
    // The next fetch reads the installed receipt as trusted history and accepts the same release.
    EXPECT_TRUE(fetch_signed_release_plan(config, signing.policy(), root, testing::utc("2026-10-02T00:00:00Z")));
}

}  // namespace
}  // namespace torvane
