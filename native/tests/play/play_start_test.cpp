// The play start against nginx serving signed test releases, the scripted account service and the
// fake game, and the play gate through the dispatcher.
#include <sys/stat.h>

#include <algorithm>
#include <csignal>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include "auth/account_service_double.hpp"
#include "commands/dispatcher.hpp"
#include "core/sha256.hpp"
#include "platform/files.hpp"
#include "play/play_start.hpp"
#include "play_test_support.hpp"
#include "release/release_history.hpp"
#include "signed_release.hpp"
#include "startup/startup.hpp"
#include "support/nginx_host.hpp"
#include "support/test_pki.hpp"

namespace torvane {
namespace {

using testing::read_text;
using testing::write_text;
namespace fs = std::filesystem;

// The exact argument string a preview release must carry;
// APreviewReleaseWithoutTheExactProfileIsRefused adds one trailing space and is refused.
constexpr std::string_view kProfile =
    "-fishnetClient -blockHeightfieldNetworked=playtest_arena_16_forest -blockHeightfieldReviewLevel=10";
// The account double's answer to the launch-ticket request; its ticket field is what the game must
// read from the pipe.
constexpr std::string_view kTicketAnswer =
    R"({"success":true,"message":"ok","ticket":"T-1","expiresUtc":"2026-10-02T01:00:00Z"})";

class PlayStart : public ::testing::Test {
protected:
    // temp is the first member, so its path is ready for pki and the ScopedEnv initialisers; the
    // default plan has the fake game connect and exit with code 0.
    PlayStart()
        : pki(temp.path() / "pki"),
          runtime_folder("XDG_RUNTIME_DIR", (temp.path() / "run").string()),
          record_file("TORVANE_FAKE_GAME_RECORD", (temp.path() / "record.json").string()),
          plan("TORVANE_FAKE_GAME_PLAN", "connect:0") {
        fs::create_directories(temp.path() / "run");
        ::chmod((temp.path() / "run").c_str(), 0700);
        // The executable plus one data pack; PlayCheck appends sixteen more packs before any
        // release is signed.
        files = {{"Torvane.x86_64", testing::fake_game_bytes()}, {"data/a.pak", "first data pack"}};
        // Both test CAs in one bundle: nginx's and the account double's.
        write_text(temp.path() / "ca.pem",
                   read_text(pki.ca_file()) + read_text(testing::TestCertificates::shared().ca_file));
        // The host is built in the body, after pki and the CA bundle exist, which is why it is
        // held in an optional.
        host.emplace(temp.path() / "nginx", temp.path() / "site", pki);
        config.release_host = host->base_url();
        config.test_ca_file = (temp.path() / "ca.pem").string();
        config.account_service = service.origin();
        config.realtime_host = "play.torvane.example";
        config.launch_pipe_time_limit = std::chrono::seconds(10);
        // Every test starts signed in as acc-1 with a ticket request that succeeds; tests that
        // need a refusal replace this answer.
        service.answer("/auth/launch-ticket", {200, {}, std::string(kTicketAnswer)});
        auth.put({"acc-1", "token-1"});
    }

    // Valid at the fixture's own instant, or (`valid_now`) at the time of the test for the clock the
    // command itself reads.
    testing::SignedRelease release(std::string_view arguments = kProfile, bool valid_now = false) const {
        const std::uint64_t total = testing::ReleaseSigning::total_size(files);
        // backendUrl is set to the account double, so the game later receives that origin both as
        // -backendUrl and inside the handoff.
        auto edit_latest = [&](json::Value& latest) {
            if (valid_now) testing::ReleaseSigning::valid_now(latest);
            latest["backendUrl"] = service.origin();
            latest["arguments"] = arguments;
            latest["clientFilesTotalSize"] = total;
        };
        auto edit_files = [&](json::Value& manifest) { testing::ReleaseSigning::list_game_files(manifest, files); };
        return signing.release(edit_latest, edit_files);
    }

    // The signed documents go under site/preview, which the release host serves, and the files are
    // installed as version 2.0 under root().
    void publish_and_install(const testing::SignedRelease& r) {
        const fs::path site = temp.path() / "site" / "preview";
        testing::ReleaseSigning::publish(site, r);
        testing::ReleaseSigning::install(root(), "2.0", r, files);
    }

    fs::path root() const { return home.path() / "Torvane" / "Game-Preview"; }

    // Both the plan fetch and the installed-release verification judge the signed documents at the
    // same fixed instant rather than at the wall clock.
    PlayTrust trust() const {
        const auto now = testing::utc("2026-10-02T00:00:00Z");
        return {[this, now](const fs::path& install_root) {
                    return fetch_signed_release_plan(config, policy, install_root, now);
                },
                [this, now](const fs::path& install_root, const fs::path& dir, std::string_view version,
                            const ReleasePlan& plan) {
                    return release::verify_installed_release(install_root, dir, version, policy, now,
                                                             fresh_documents_of(plan));
                }};
    }

    // Runs start_play on the runtime and blocks on the future, so a test sees either the running
    // snapshot or the refusal.
    Result<PlaySnapshot> start() {
        PlayStartInputs inputs{runtime, config, app, store, auth, trust(), gate, [] { return Result<void>{}; }};
        return asio::co_spawn(runtime.io(), start_play(std::move(inputs)), asio::use_future).get();
    }

    testing::TempFolder temp;
    testing::DataHome home;
    testing::TestPki pki;
    testing::ScopedEnv runtime_folder;
    testing::ScopedEnv record_file;
    testing::ScopedEnv plan;
    std::vector<std::pair<std::string, std::string>> files;
    testing::ReleaseSigning signing;
    release::ReleaseTrustPolicy policy = signing.policy();
    testing::AccountServiceDouble service;
    std::optional<testing::NginxHost> host;
    BuildConfig config;
    platform::Runtime runtime{2, 2};
    testing::RecordingApp app;
    std::shared_ptr<PlayStore> store = std::make_shared<PlayStore>();
    AuthStore auth;
    OperationGate gate;
};

TEST_F(PlayStart, TheGameGetsItsArgumentsAndTicketAndItsExitIsReported) {
    publish_and_install(release());
    auto running = start();
    ASSERT_TRUE(running) << running.error().message;
    EXPECT_EQ(running->state, PlayState::running);
    EXPECT_EQ(running->version, "2.0");
    const json::Value final_record = testing::wait_for_final_play_state(app);
    EXPECT_EQ(final_record["state"], "exited");
    EXPECT_EQ(final_record["message"], "Torvane closed normally.");

    const auto requests = service.requests();
    // Exactly one request reaches the account service: the launch-ticket call, with the account id
    // and session token both as headers and in the body.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/auth/launch-ticket");
    EXPECT_EQ(requests[0].header("X-Torvane-Account-Id"), std::vector<std::string>{"acc-1"});
    EXPECT_EQ(requests[0].header("X-Torvane-Session-Token"), std::vector<std::string>{"token-1"});
    const json::Value body = json::Value::parse(requests[0].body);
    // The launch session id is generated by start, so it is read back from the request body and
    // then expected in the arguments and the handoff.
    const std::string session_id = body["launchSessionId"].get<std::string>();
    EXPECT_EQ(requests[0].body, R"({"accountId":"acc-1","sessionToken":"token-1","launchSessionId":")" + session_id + R"("})");

    const json::Value seen = json::Value::parse(read_text(temp.path() / "record.json"));
    const auto arguments = seen["arguments"].get<std::vector<std::string>>();
    // Index 10 is the value after -launcherPipe, the pipe's generated name, so only its prefix can
    // be checked.
    ASSERT_EQ(arguments.size(), 13u);
    EXPECT_EQ(arguments[10].substr(0, 15), "torvane-launch-");
    // Order traced from the code: -backendUrl comes first, -fishnetAddress and -fishnetPort are
    // inserted right after the profile's -fishnetClient, then the rest of the profile, then the
    // pipe and session id.
    const std::vector<std::string> expected = {
        "-backendUrl", service.origin(), "-fishnetClient", "-fishnetAddress", "play.torvane.example", "-fishnetPort",
        "7770", "-blockHeightfieldNetworked=playtest_arena_16_forest", "-blockHeightfieldReviewLevel=10",
        "-launcherPipe", arguments[10], "-launchSessionId", session_id};
    EXPECT_EQ(arguments, expected);
    EXPECT_EQ(seen["read"], R"({"ticket":"T-1","launchSessionId":")" + session_id + R"(","backendUrl":")" +
                                service.origin() + R"("})");
    EXPECT_EQ(seen["workingFolder"], (root() / "versions" / "2.0").string());
    // With the default "minimize" behaviour the start minimizes the launcher and the ended session
    // shows it again.
    EXPECT_EQ(app.windows(), (std::vector<WindowOperation>{WindowOperation::minimize, WindowOperation::show}));
}

TEST_F(PlayStart, ABrokenInstallationIsRefusedBeforeAnyTicketIsRequested) {
    for (const auto& c : testing::broken_installations()) {
        SCOPED_TRACE(c.name);
        publish_and_install(release());
        // A stray file alone causes a refusal (see the PlayCheck cases), so one left by an earlier
        // case is removed; fs::remove simply returns false when there is none.
        fs::remove(root() / "versions" / "2.0" / "stray.log");
        c.change(root() / "versions" / "2.0");
        auto started = start();
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error().kind, ErrorKind::repairRequired);
        EXPECT_EQ(started.error().message, c.message);
        EXPECT_EQ(store->snapshot().state, PlayState::failed);
    }
    // No case got as far as requesting a launch ticket.
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(PlayStart, ATicketRefusedWith401SignsOutAndLeavesTheRecordIdle) {
    publish_and_install(release());
    service.answer("/auth/launch-ticket", {401, {}, "{}"});
    auto started = start();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().kind, ErrorKind::authenticationExpired);
    // A 401 leaves the record idle with a sign-in message instead of failed, and clears the stored
    // account.
    EXPECT_EQ(store->snapshot().state, PlayState::idle);
    EXPECT_EQ(store->snapshot().message, "Your session expired. Sign in again.");
    EXPECT_FALSE(auth.get());
    // The second start is refused before any other step because the account was cleared.
    auto again = start();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message, "Sign in before starting Torvane.");
}

TEST_F(PlayStart, APreviewReleaseWithoutTheExactProfileIsRefused) {
    publish_and_install(release(std::string(kProfile) + " "));
    auto started = start();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().message, "Preview requires the exact signed Forest profile.");
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(PlayStart, TheCommandPassesTheGateAndStartsTheGame) {
    // valid_now signs the release for the current clock, because the dispatched command uses the
    // launcher's own trust path rather than the fixture's fixed instant.
    publish_and_install(release(kProfile, true));
    testing::RecordingLog log;
    LauncherContext context(config, &log, app);
    register_launcher_commands(context.commands);
    // The context's trust policy is replaced by the fixture's, so releases signed by the test
    // signing are accepted.
    context.trust_policy = [p = policy] { return Result<release::ReleaseTrustPolicy>(p); };
    context.stores.auth->put({"acc-1", "token-1"});
    testing::Answers answers;
    ASSERT_TRUE(command_dispatch(context, CommandCall{"start_game", json::Value::object(), answers.responder()}));
    const auto answered = answers.wait_for(1);
    ASSERT_EQ(answered.size(), 1u);
    EXPECT_EQ(answered[0].outcome, CommandAnswer::Outcome::ok) << json::dump_compact(answered[0].value);
    EXPECT_EQ(answered[0].value.value("state", ""), "running");
    EXPECT_EQ(testing::wait_for_final_play_state(app)["message"], "Torvane closed normally.");
    // A successful start through the dispatcher writes nothing to the log.
    EXPECT_TRUE(log.snapshot().empty());
}

// The bytes this process has read through read() and pread() so far.
std::uint64_t bytes_read_so_far() {
    // /proc/self/io counts in its rchar field the bytes this process has read through read-family
    // calls; a missing field yields 0.
    const std::string io = read_text("/proc/self/io");
    const auto at = io.find("rchar: ");
    // Skips the seven characters of "rchar: "; stoull stops at the newline after the number.
    return at == std::string::npos ? 0 : std::stoull(io.substr(at + 7));
}

// Adds enough data so the check's parallel lanes each take several files, making list order and
// completion order differ.
class PlayCheck : public PlayStart {
protected:
    // Data packs enough for every lane of the check to take several, so files are checked out of
    // list order and a refusal must still be that of the first file in list order that fails.
    PlayCheck() {
        // Packs p10 to p25: sixteen files of 256 KiB each, every one filled with its own letter,
        // about 4 MiB in all.
        for (int i = 10; i < 26; ++i)
            files.push_back({"data/p" + std::to_string(i) + ".pak", std::string(256 * 1024, static_cast<char>('a' + i))});
    }

    fs::path version_dir() const { return root() / "versions" / "2.0"; }
};

TEST_F(PlayCheck, EachFaultIsRefusedWithItsMessageAfterTheOnePass) {
    const std::string changed = "A signed game file changed during launch verification.";
    const std::string not_leased = "A signed launch path could not be leased.";
    const std::string must_repair = "The active game version failed verification and must be repaired.";
    struct Case { std::string_view name; std::function<void(const fs::path&)> change; std::string message; };
    // Order of faults: a missing p12 before a damaged p24 reports the missing one, and a damaged
    // p12 before a missing p24 reports the damage, so the first failing file in list order
    // decides, whichever lane finishes first.
    const Case cases[] = {
        {"a damaged file", [](const fs::path& v) { write_text(v / "data" / "p17.pak", std::string(256 * 1024, 'x')); },
         changed},
        {"a missing file", [](const fs::path& v) { fs::remove(v / "data" / "p20.pak"); }, not_leased},
        {"a stray file", [](const fs::path& v) { write_text(v / "data" / "p99.pak", "x"); }, must_repair},
        {"a missing file before a damaged one", [](const fs::path& v) {
             fs::remove(v / "data" / "p12.pak");
             write_text(v / "data" / "p24.pak", std::string(256 * 1024, 'x'));
         }, not_leased},
        {"a damaged file before a missing one", [](const fs::path& v) {
             write_text(v / "data" / "p12.pak", std::string(256 * 1024, 'x'));
             fs::remove(v / "data" / "p24.pak");
         }, changed},
        {"a damaged file and a stray one", [](const fs::path& v) {
             write_text(v / "stray.log", "x");
             write_text(v / "data" / "p25.pak", std::string(256 * 1024, 'x'));
         }, changed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The version folder is removed and reinstalled so each case starts from an intact
        // installation.
        fs::remove_all(version_dir());
        publish_and_install(release());
        c.change(version_dir());
        auto started = start();
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error().kind, ErrorKind::repairRequired);
        EXPECT_EQ(started.error().message, c.message);
        EXPECT_EQ(store->snapshot().state, PlayState::failed);
        EXPECT_EQ(store->snapshot().message, c.message);
    }
    // None of the refusals reached the account service.
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(PlayCheck, TheCheckReadsEveryGameFileOnceAndKeepsTheExecutable) {
    publish_and_install(release());
    const std::uint64_t game_bytes = testing::ReleaseSigning::total_size(files);
    const std::uint64_t before = bytes_read_so_far();
    // The check runs on the blocking pool through run_blocking, as start does, and its result is
    // waited for here.
    auto verified = asio::co_spawn(runtime.io(), runtime.run_blocking([&] {
        return check_installed_release(runtime.blocking_pool(), ReleaseChannel::preview, trust());
    }), asio::use_future).get();
    const std::uint64_t read = bytes_read_so_far() - before;
    ASSERT_TRUE(verified) << verified.error().message;
    // Every byte once; the rest is the release documents and receipts, a few kilobytes.
    EXPECT_GE(read, game_bytes);
    EXPECT_LT(read, game_bytes + game_bytes / 4);
    const auto kept = platform::file_status(verified->lease.kept_file());
    ASSERT_TRUE(kept);
    // The kept file is the executable: same size as the fake game bytes, and it is entry 0 because
    // it is listed first in files.
    EXPECT_EQ(kept->size, testing::fake_game_bytes().size());
    EXPECT_EQ(verified->executable, "Torvane.x86_64");
    EXPECT_EQ(verified->executable_entry, 0u);
}

TEST_F(PlayCheck, TheLeaseHoldsTheFolderAndTheExecutableWhileTheGameRuns) {
    // This ScopedEnv overrides the fixture's "connect:0" plan so the game keeps running after the
    // handoff.
    testing::ScopedEnv waits("TORVANE_FAKE_GAME_PLAN", "wait");
    publish_and_install(release());
    auto running = start();
    ASSERT_TRUE(running) << running.error().message;
    ASSERT_TRUE(running->process_id);
    // The game writes its record once it has read the handoff, and then runs until it is stopped.
    ASSERT_TRUE(testing::eventually([&] { return fs::exists(temp.path() / "record.json"); }));
    EXPECT_EQ(store->snapshot().state, PlayState::running);

    const std::vector<fs::path> held = testing::open_paths();
    auto is_held = [&](const fs::path& path) { return std::find(held.begin(), held.end(), path) != held.end(); };
    EXPECT_TRUE(is_held(version_dir()));
    // A descriptor keeps no one from changing a file here: only the one the game was started from
    // stays open.
    for (const auto& [path, content] : files) EXPECT_EQ(is_held(version_dir() / path), path == "Torvane.x86_64") << path;

    ASSERT_EQ(::kill(static_cast<pid_t>(*running->process_id), SIGTERM), 0);
    EXPECT_EQ(testing::wait_for_final_play_state(app)["state"], "exited");
    // Once the game has exited, the lease lets go of everything in the version folder.
    EXPECT_TRUE(testing::eventually([&] { return !testing::holds_anything_in(version_dir()); }));
}

// The gate refuses Play while a download or installation is active and leaves the play record
// untouched.
TEST(PlayGate, AnActiveDownloadOrInstallationRefusesPlay) {
    testing::DataHome home;
    testing::RecordingApp app;
    testing::RecordingLog log;
    LauncherContext context(BuildConfig{}, &log, app);
    register_launcher_commands(context.commands);
    auto call = [&] {
        testing::Answers answers;
        EXPECT_TRUE(command_dispatch(context, CommandCall{"start_game", json::Value::object(), answers.responder()}));
        return json::dump_compact(answers.wait_for(1).at(0).value);
    };
    const std::string refused =
        R"({"kind":"operationActive","message":"Wait for the active download or installation operation before Play."})";
    // A paused download still counts as an active operation.
    context.stores.downloads->update([](auto& s) { s.record.state = DownloadState::paused; });
    EXPECT_EQ(call(), refused);
    // On the second call the download is cancelled and an installation is activating, and Play is
    // refused again.
    context.stores.downloads->update([](auto& s) { s.record.state = DownloadState::cancelled; });
    context.stores.installs->update([](auto& r) { r.state = InstallState::activating; });
    EXPECT_EQ(call(), refused);
    EXPECT_EQ(context.stores.plays->snapshot(), PlaySnapshot{});
    // Each refusal logs one play.start.failed line with its error kind.
    EXPECT_EQ(log.snapshot(), (std::vector<std::string>{"play.start.failed operationActive", "play.start.failed operationActive"}));
}

}  // namespace
}  // namespace torvane
