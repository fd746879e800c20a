#include <memory>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "commands/context.hpp"
#include "commands/launcher_commands.hpp"
#include "commands/left_downloads.hpp"
#include "download/download_folder.hpp"
#include "install/file_operations.hpp"
#include "install/install_root_lock.hpp"
#include "install/install_task.hpp"
#include "planning/launcher_state.hpp"
#include "planning/prepared_release.hpp"
#include "platform/uuid.hpp"
#include "settings/settings.hpp"

namespace torvane {

namespace {

constexpr std::string_view kDownloadsIncomplete = "Verified downloads must complete before installation.";

Result<void> game_not_running(const PlayStore& plays) {
    if (play_active(plays.snapshot().state)) return fail(ErrorKind::gameRunning, kGameRunningFromRoot);
    return {};
}

// The gate of an installation against the game and another installation.
Result<void> nothing_blocks_install(const LauncherContext& context) {
    if (auto game = game_not_running(*context.stores.plays); !game) return game;
    return check_no_installation_active(*context.stores.installs);
}

Result<void> download_complete_for(const DownloadStore& downloads, const std::string& version) {
    if (!download_completed_for(downloads.snapshot(), version)) return fail(ErrorKind::state, kDownloadsIncomplete);
    return {};
}

// Starts an installation of the current release once its downloads are complete, unless the game
// or another installation is running.
asio::awaitable<CommandOutcome> apply_update(LauncherContext& context, CommandArgs) {
    if (auto blocked = nothing_blocks_install(context); !blocked) co_return CommandReply(std::unexpected(blocked.error()));

    platform::Runtime& runtime = context.runtime();
    auto release = co_await runtime.run_blocking([&] { return prepare_release_plan(context.config, context.trust_policy); });
    if (!release) co_return CommandReply(std::unexpected(release.error()));

    if (auto downloaded = download_complete_for(*context.stores.downloads, release->version); !downloaded)
        co_return CommandReply(std::unexpected(downloaded.error()));
    co_await runtime.run_blocking([&] { return remove_downloads_left_behind(context, release->install_root), true; });

    InstallTaskInputs inputs;
    for (const ClientFileEntry& entry : release->client_manifest.files) {
        auto file = map_client_file(entry);
        if (!file) co_return CommandReply(std::unexpected(file.error()));
        inputs.files.push_back(std::move(*file));
    }
    auto downloads = settings::downloads_directory(context.config.channel);
    if (!downloads) co_return CommandReply(std::unexpected(downloads.error()));
    // A game that another launcher runs from this install root refuses the update as this
    // launcher's own does; one that starts after this check makes the task refuse the same way.
    if (auto game = co_await runtime.run_blocking([&] { return refuse_while_game_holds(release->install_root); }); !game)
        co_return CommandReply(std::unexpected(game.error()));

    InstallSnapshot started;
    started.operation_id = new_identifier();
    started.state = InstallState::building;
    started.version = release->version;
    started.total_files = inputs.files.size();
    started.message = std::string(kInstallBuilding);

    // Checked again under the gate, and the start published under it: the game cannot start, nor
    // another installation, between these checks and the claim, and a game that started while the
    // release was being prepared is seen here.
    auto others_idle = [&stores = context.stores, &version = release->version]() -> Result<void> {
        if (auto game = game_not_running(*stores.plays); !game) return game;
        return download_complete_for(*stores.downloads, version);
    };
    auto claimed =
        begin_install_operation(*context.stores.installs, context.app, context.operation_gate, others_idle, started);
    if (!claimed) co_return CommandReply(std::unexpected(claimed.error()));

    inputs.operation_id = started.operation_id;
    inputs.install_root = release->install_root;
    inputs.version = release->version;
    inputs.download_folder = *downloads / release->version;
    inputs.total_size = release->client_manifest.totalSize;
    inputs.executable = release->executable;
    inputs.local_version_dir = release->local_version_dir;
    inputs.receipt = std::move(release->receipt);
    inputs.digest_record = digest_record_of(context.config.channel, release->install_root);
    // Once the version is active its downloads are copies that nothing needs: they go, now or, when
    // a download holds their folder, as soon as it lets go; each step is counted among the
    // installation's file operations. A failed installation keeps them, and so does one whose
    // version a download operation for another install root still needs (the player changed the
    // install location meanwhile): its record stays for that root's own installation.
    std::vector<std::string> digests;
    for (const PlannedClientFile& file : inputs.files) digests.push_back(file.sha256);
    inputs.hold_downloads = [folder = inputs.download_folder]() -> Result<std::shared_ptr<void>> {
        auto held = hold_downloads_for_installation(folder);
        if (!held) return std::unexpected(held.error());
        if (!*held) return nullptr;
        return std::make_shared<DownloadsHold>(std::move(**held));
    };
    inputs.before_activation = [folder = inputs.download_folder, id = inputs.operation_id, root = inputs.install_root,
                                version = inputs.version, digests = std::move(digests)](const std::filesystem::path& staging) {
        (void)record_installed_downloads(folder, id, root, version, staging, digests, install_file_operation_done);
    };
    inputs.after_activation = [folder = inputs.download_folder, id = inputs.operation_id, root = inputs.install_root,
                               version = inputs.version, downloads = context.stores.downloads](bool activated) {
        if (!activated) return forget_installed_downloads(folder, id);
        const DownloadSnapshot download = downloads->snapshot();
        if (download_holds_its_files(download) && download.version == version && download.install_root != root.string())
            return;
        remove_installed_downloads(folder, root, install_file_operation_done);
    };
    asio::co_spawn(runtime.io(),
                   run_install_task(runtime, context.stores.installs, context.app, std::move(inputs)),
                   asio::detached);
    co_return CommandReply(serialize_install_snapshot(started));
}

}  // namespace

void register_install_command(CommandTable& table) {
    table.add({"apply_update", "install.apply.failed", {}, apply_update});
}

}  // namespace torvane
