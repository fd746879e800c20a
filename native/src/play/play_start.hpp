#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "auth/auth_stores.hpp"
#include "core/app_handle.hpp"
#include "core/build_config.hpp"
#include "core/error.hpp"
#include "core/operation_gate.hpp"
#include "patch/launch_files.hpp"
#include "planning/release_plan.hpp"
#include "planning/trust_source.hpp"
#include "release/release_history.hpp"
#include "platform/folder_lock.hpp"
#include "platform/runtime.hpp"
#include "play/play_store.hpp"

namespace torvane {

// The release trust the play start stands on: the current plan and the check of the installed
// release against its receipts, which the plan's documents may vouch for (see
// `release::verify_installed_release`). The channel's own are the built-in policy and the system
// clock; tests give their own keys and instant.
struct PlayTrust {
    std::function<Result<ReleasePlan>(const std::filesystem::path& install_root)> fetch_plan;
    std::function<Result<void>(const std::filesystem::path& install_root, const std::filesystem::path& version_dir,
                               std::string_view version, const ReleasePlan& plan)>
        verify_release;
};

// The plan's signed documents with the policy they passed, for the check of the installed receipts.
std::optional<release::FreshlyVerifiedDocuments> fresh_documents_of(const ReleasePlan& plan);

PlayTrust channel_play_trust(const BuildConfig& config, TrustPolicySource trust_policy);

// The seven arguments that name the account service and the realtime server.
std::vector<std::string> game_arguments(std::string_view backend_url, std::string_view realtime_host,
                                        std::uint16_t realtime_port);

// The release's arguments: the seven, then on the preview channel the approved profile's two, which
// the release's "arguments" text must name exactly (kind "releaseTrust" otherwise).
Result<std::vector<std::string>> release_game_arguments(ReleaseChannel channel, const PatchManifest& manifest);

// The installed release as the check left it: the current plan, the active version's folder and
// the lease on that folder and on the verified executable, which the game is started from.
struct VerifiedRelease {
    ReleasePlan plan;
    std::filesystem::path version_dir;
    std::string executable;  // the normalised path of the game's executable inside the folder
    std::size_t executable_entry = 0;  // its entry in the client file manifest
    LaunchFileLease lease;
    // The game's shared hold of the install root (see install_root_lock.hpp), taken before the
    // version folder was looked at and kept until the game has exited.
    std::optional<platform::FolderLock> root_hold;
};

// Checks the installed release of the build's channel against the current plan: install root,
// plan, active-version marker, version folder, receipts, then one pass over the game files that
// verifies every signed file, keeping the executable's descriptor, and finds a missing or stray
// one, then the executable.
// Blocking: run it on `pool`, which also lends the hashing its lanes.
Result<VerifiedRelease> check_installed_release(asio::thread_pool& pool, ReleaseChannel channel, const PlayTrust& trust);

// Everything the play start works with. `others_idle` is the check of the other kinds of operation
// that the start makes under `gate` before it claims the play record.
struct PlayStartInputs {
    platform::Runtime& runtime;
    const BuildConfig& config;
    AppHandle& app;
    std::shared_ptr<PlayStore> store;
    AuthStore& auth;
    PlayTrust trust;
    OperationGate& gate;
    OperationCheck others_idle;
};

// Checks the installed release on the blocking pool, keeping its folder and executable open, then
// obtains a launch ticket, opens the launch socket, starts the game from its verified executable
// and hands the rest to the play session. Answers the running record without waiting for the
// handoff.
asio::awaitable<Result<PlaySnapshot>> start_play(PlayStartInputs inputs);

}  // namespace torvane
