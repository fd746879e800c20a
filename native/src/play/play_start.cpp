/*
 * Starts a play operation and carries it as far as a running game. `start_play` claims the shared
 * record under the gate, then runs `check_installed_release` on the blocking pool. That check
 * reads the install root, plan, active marker, root hold, version folder and receipts, and makes
 * one pass over the game files. `launch_verified_release` then builds the arguments, loads
 * settings, fetches a ticket, opens the pipe and encodes the handoff message. It starts the game
 * from the lease's kept executable and moves all it owns into a play session. Failures before the
 * spawn go through `start_failed`; failures of the spawn itself are written with
 * `mark_play_failed`.
 */
#include "play/play_start.hpp"

#include <algorithm>

#include "auth/launch_ticket.hpp"
#include "handoff/launch_pipe.hpp"
#include "install/activation.hpp"
#include "install/install_root_lock.hpp"
#include "install/version_folders.hpp"
#include "patch/launch_files.hpp"
#include "patch/local_inventory.hpp"
#include "patch/manifest_paths.hpp"
#include "planning/development_overrides.hpp"
#include "planning/launcher_state.hpp"
#include "platform/files.hpp"
#include "platform/game_process.hpp"
#include "platform/lanes.hpp"
#include "platform/uuid.hpp"
#include "play/launch_behavior.hpp"
#include "play/play_session.hpp"
#include "settings/settings.hpp"

namespace torvane {

namespace {

constexpr std::string_view kNotInstalled = "No active game version is installed.";
constexpr std::string_view kUpdateRequired = "The active game version must be updated before Play.";
constexpr std::string_view kVersionMissing = "The active game version is missing.";
constexpr std::string_view kMustRepair = "The active game version failed verification and must be repaired.";
constexpr std::string_view kExecutableUnavailable = "The game executable is unavailable.";
constexpr std::string_view kExecutableNotTrusted = "The game executable is not a trusted regular file.";
constexpr std::string_view kForestProfileRequired = "Preview requires the exact signed Forest profile.";
constexpr std::string_view kSignInFirst = "Sign in before starting Torvane.";
constexpr std::string_view kNoProcessId = "Game process did not expose a process identifier.";

// Marks the start as failed (idle for an expired sign-in), sends the record and gives the error on.
Result<PlaySnapshot> start_failed(PlayStartInputs& in, LauncherError error) {
    // The record is written even when it no longer matches this operation; an
    // `authenticationExpired` error leaves it idle rather than failed.
    mark_play_start_failed(*in.store, in.app, error);
    return std::unexpected(std::move(error));
}

Result<void> check_executable(const std::filesystem::path& version_dir, std::string_view executable) {
    auto normalized = normalize_manifest_path(executable);
    if (!normalized) return std::unexpected(normalized.error());
    // With the last link not followed, a symbolic link named as the executable is reported as a
    // link, so `is_regular` refuses it instead of judging its target.
    const auto info = platform::path_status(version_dir / *normalized, /*follow_last_link=*/false);
    if (!info) return fail(ErrorKind::repairRequired, kExecutableUnavailable);
    if (!info->is_regular()) return fail(ErrorKind::repairRequired, kExecutableNotTrusted);
    return {};
}

// The manifest entry that names the executable by its normalised path, whose descriptor the check keeps.
std::optional<std::size_t> executable_entry(const ClientFileManifest& files, std::string_view executable) {
    // The first entry whose normalised path equals the wanted one wins; entries whose own path
    // does not normalise are skipped rather than failing the search.
    auto wanted = normalize_manifest_path(executable);
    if (!wanted) return std::nullopt;
    for (std::size_t i = 0; i < files.files.size(); ++i) {
        auto path = normalize_manifest_path(files.files[i].path);
        if (path && *path == *wanted) return i;
    }
    return std::nullopt;
}

}  // namespace

// Both functions capture `config` and `trust_policy` by value, so the returned trust outlives its
// caller; the policy is fetched again on each verification.
PlayTrust channel_play_trust(const BuildConfig& config, TrustPolicySource trust_policy) {
    return {[config, trust_policy](const std::filesystem::path& root) { return fetch_release_plan(config, root, trust_policy); },
            [trust_policy](const std::filesystem::path& root, const std::filesystem::path& dir,
                           std::string_view version, const ReleasePlan& plan) -> Result<void> {
                auto policy = trust_policy();
                if (!policy) return std::unexpected(policy.error());
                // Floored to whole seconds, so the instant given to the receipt check has no
                // sub-second part.
                const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
                return release::verify_installed_release(root, dir, version, *policy, now, fresh_documents_of(plan));
            }};
}

std::optional<release::FreshlyVerifiedDocuments> fresh_documents_of(const ReleasePlan& plan) {
    // Both the receipt and the policy must be present; if either is missing, the installed check
    // runs without fresh documents to vouch for it.
    if (!plan.receipt || !plan.policy) return std::nullopt;
    return release::FreshlyVerifiedDocuments{*plan.policy, *plan.receipt};
}

std::vector<std::string> game_arguments(std::string_view backend_url, std::string_view realtime_host,
                                        std::uint16_t realtime_port) {
    // The order is `-backendUrl <url>`, `-fishnetClient`, `-fishnetAddress <host>`, `-fishnetPort
    // <port>`; port 7770 becomes the text "7770".
    return {"-backendUrl",     std::string(backend_url),   "-fishnetClient", "-fishnetAddress",
            std::string(realtime_host), "-fishnetPort", std::to_string(realtime_port)};
}

Result<std::vector<std::string>> release_game_arguments(ReleaseChannel channel, const PatchManifest& manifest) {
    auto arguments = game_arguments(manifest.backendUrl, manifest.fishnetAddress, manifest.fishnetPort);
    const std::string_view profile = channel_facts(channel).approved_world_profile;
    // An empty profile adds nothing; otherwise the release's text must be exactly "-fishnetClient
    // " followed by the profile, with no extra spaces.
    if (!profile.empty()) {
        if (manifest.arguments != "-fishnetClient " + std::string(profile))
            return fail(ErrorKind::releaseTrust, kForestProfileRequired);
        // Splits on single spaces: for "a b", the first pass takes "a" (end 1), the second finds
        // no space, so end is clamped to 3 and it takes "b", and start 4 ends the loop; doubled or
        // trailing spaces would give empty arguments.
        for (std::size_t start = 0; start <= profile.size();) {
            const std::size_t end = std::min(profile.find(' ', start), profile.size());
            arguments.emplace_back(profile.substr(start, end - start));
            start = end + 1;
        }
    }
    return arguments;
}

Result<VerifiedRelease> check_installed_release(asio::thread_pool& pool, ReleaseChannel channel, const PlayTrust& trust) {
    // Only the failure of the development lookup matters here; its value is not used.
    if (auto local = development_game_directory(); !local) return std::unexpected(local.error());
    auto root = settings::configured_install_root(channel);
    if (!root) return std::unexpected(root.error());
    // The start checks the installed version whole, also after an activation stopped half-way.
    restore_interrupted_activation(*root);
    auto plan = trust.fetch_plan(*root);
    if (!plan) return std::unexpected(plan.error());
    const PatchManifest& release = plan->patch_manifest;

    auto marker = read_active_version_marker(*root);
    if (!marker) return std::unexpected(marker.error());
    // The marker file read without error but names no version.
    if (!*marker) return fail(ErrorKind::notInstalled, kNotInstalled);
    // Compared without regard to ASCII case, so "1.2.0-RC" matches a release version of
    // "1.2.0-rc".
    if (!equals_ignoring_ascii_case(**marker, release.version)) return fail(ErrorKind::updateRequired, kUpdateRequired);
    // Held until the game has exited.
    auto root_hold = hold_install_root_for_game(*root);
    // The hold is taken before the version folder is located, so every later check looks at the
    // folder while the hold is in place.
    if (!root_hold) return std::unexpected(root_hold.error());
    auto executable_path = normalize_manifest_path(release.executable);
    if (!executable_path) return std::unexpected(executable_path.error());
    auto version_dir = installed_version_dir(*root, *marker, *executable_path);
    // Any failure to find the folder is reported as missing, whatever its cause.
    if (!version_dir) return fail(ErrorKind::repairRequired, kVersionMissing);

    // Unsigned channels skip the receipt check and rely on the file pass alone.
    if (channel_is_signed(channel)) {
        if (auto verified = trust.verify_release(*root, *version_dir, release.version, *plan); !verified)
            return std::unexpected(verified.error());
    }
    // The one read of the game files: the check verifies every signed file through its own
    // descriptor and keeps the executable's, so the completeness check needs only the folder's
    // names, which it lists beside the check; its answer counts only after the check's.
    const auto executable_index = executable_entry(plan->client_manifest, release.executable);
    // The lambda captures the plan and folder by reference; `completeness.get()` is called before
    // any return below, so those references stay valid while it runs.
    auto completeness = platform::run_beside([&] {
        return inventory_local_content(plan->client_manifest, *version_dir, ContentCheck::already_verified);
    });
    auto lease = verify_signed_launch_files(plan->client_manifest.files, *version_dir, executable_index,
                                            {&pool, platform::file_pass_lanes()}, digest_record_of(channel, *root));
    auto patch = completeness.get();
    if (!lease) return std::unexpected(lease.error());
    if (!patch) return std::unexpected(patch.error());
    // Any file to download or remove means the folder does not match the manifest, even though
    // every signed file verified.
    if (patch->downloadFiles != 0 || patch->removeFiles != 0) return fail(ErrorKind::repairRequired, kMustRepair);
    if (auto executable = check_executable(*version_dir, release.executable); !executable)
        return std::unexpected(executable.error());
    // Checked after the file itself, so a manifest that does not list the executable gives the
    // same "unavailable" answer as a missing file.
    if (!executable_index) return fail(ErrorKind::repairRequired, kExecutableUnavailable);

    VerifiedRelease verified{std::move(*plan), std::move(*version_dir), std::move(*executable_path), *executable_index,
                             std::move(*lease), std::move(*root_hold)};
    return verified;
}

namespace {

// The launch of a verified release: ticket, launch socket, the game started from its verified
// executable, and the session that follows it. The lease goes to the session, which keeps it until
// the game has exited; a failure before that releases it.
asio::awaitable<Result<PlaySnapshot>> launch_verified_release(PlayStartInputs& in, const std::string& operation_id,
                                                              VerifiedRelease verified) {
    const ReleaseChannel channel = in.config.channel;
    const PatchManifest& release = verified.plan.patch_manifest;
    // Worked out first, so a profile mismatch fails before a ticket is requested.
    auto arguments = release_game_arguments(channel, release);
    if (!arguments) co_return start_failed(in, arguments.error());
    auto settings = co_await in.runtime.run_blocking([channel] { return settings::load_settings(channel); });
    if (!settings) co_return start_failed(in, settings.error());
    // Copied out because it is used both here and by the session after `settings` is gone.
    const std::string launch_behavior = settings->launchBehavior;

    // The identifier is 32 hexadecimal digits and the ticket reader accepts only 1 to 1,024 bytes:
    // both already have the form the handoff message needs.
    const std::string launch_session_id = new_identifier();
    const std::optional<AccountSession> session = in.auth.get();
    // A missing session is kind `authentication`, not `authenticationExpired`, so the record ends
    // failed rather than idle.
    if (!session) co_return start_failed(in, launcher_error(ErrorKind::authentication, kSignInFirst));
    auto ticket = co_await in.runtime.run_blocking(
        [&] { return auth::request_launch_ticket(in.config, in.auth, *session, launch_session_id); });
    if (!ticket) co_return start_failed(in, ticket.error());

    auto pipe = handoff::create_launch_pipe();
    if (!pipe) co_return start_failed(in, pipe.error());
    auto message = handoff::encode_launch_handoff(*ticket, launch_session_id, release.backendUrl);
    // Wiped straight after encoding and before the encoding result is checked, so the ticket is
    // cleared on both paths.
    ticket->wipe();
    if (!message) co_return start_failed(in, message.error());

    // Launching is recorded only once the ticket, pipe and message are all in hand.
    mark_play_launching(*in.store, in.app, release.version);

    // The pipe name and session identifier follow the release arguments, so the game finds both in
    // every launch.
    arguments->emplace_back("-launcherPipe");
    arguments->push_back(pipe->name());
    arguments->emplace_back("-launchSessionId");
    arguments->push_back(launch_session_id);
    // The game is started from the lease's kept executable and folder, the ones the check
    // verified, with the joined path passed alongside.
    platform::GameLaunch launch{verified.lease.kept_file(), verified.lease.folder(),
                                (verified.version_dir / verified.executable).string(), std::move(*arguments)};
    // The game holds the install root itself, so the hold lasts as long as the game runs, also when
    // this launcher ends first.
    if (verified.root_hold) launch.held_fd = verified.root_hold->held_descriptor();
    auto game = platform::spawn_game(launch);
    // A spawn failure is recorded with `mark_play_failed` and its own text, and the start answers
    // with kind `launch`.
    if (!game) {
        const std::string text = "Game process could not start: " + game.error().message();
        mark_play_failed(*in.store, in.app, text);
        co_return fail(ErrorKind::launch, text);
    }
    if (game->pid() <= 0) {
        mark_play_failed(*in.store, in.app, kNoProcessId);
        co_return fail(ErrorKind::launch, kNoProcessId);
    }
    // The cast is exact because the identifier was just checked to be positive.
    const PlaySnapshot running = mark_play_running(*in.store, in.app, static_cast<std::uint32_t>(game->pid()));
    // The window behaviour is applied only once the running record has been sent.
    apply_launch_behavior(in.app, launch_behavior);

    // Everything the start owned moves into the session, including the lease and root hold; from
    // here on the session writes the final record.
    spawn_play_session(in.runtime.io(),
                       PlaySession{in.store, &in.app, operation_id, channel, std::move(*game), std::move(*pipe),
                                   std::move(*message), std::move(verified.lease), launch_behavior,
                                   launch_pipe_timeout(in.config), std::move(verified.root_hold)});
    co_return running;
}

}  // namespace

asio::awaitable<Result<PlaySnapshot>> start_play(PlayStartInputs in) {
    // A fresh identifier per start; the session's final writes change the record only while it
    // still carries this identifier.
    const std::string operation_id = new_identifier();
    auto started = begin_play_operation(*in.store, in.app, in.gate, in.others_idle, operation_id);
    // A refusal returns without `start_failed`, because the record then belongs to another
    // operation and must not be overwritten.
    if (!started) co_return std::unexpected(started.error());

    const ReleaseChannel channel = in.config.channel;
    auto verified = co_await in.runtime.run_blocking(
        [&] { return check_installed_release(in.runtime.blocking_pool(), channel, in.trust); });
    if (!verified) co_return start_failed(in, verified.error());
    co_return co_await launch_verified_release(in, operation_id, std::move(*verified));
}

}  // namespace torvane
