#include "commands/play_command.hpp"

#include "commands/context.hpp"
#include "play/play_start.hpp"

namespace torvane {

namespace {

constexpr std::string_view kWaitForOperation = "Wait for the active download or installation operation before Play.";

bool download_blocks_play(DownloadState state) {
    return state == DownloadState::planning || state == DownloadState::downloading || state == DownloadState::paused;
}

bool install_blocks_play(InstallState state) {
    return state == InstallState::building || state == InstallState::verifying || state == InstallState::activating;
}

asio::awaitable<CommandOutcome> start_game(LauncherContext& context, json::Value) {
    // Each store is read on its own; an operation of another kind may start right after the gate.
    if (download_blocks_play(snapshot_download_state(*context.stores.downloads).state))
        co_return CommandReply(fail(ErrorKind::operationActive, kWaitForOperation));
    if (install_blocks_play(context.stores.installs->snapshot().state))
        co_return CommandReply(fail(ErrorKind::operationActive, kWaitForOperation));

    // A named value, not a temporary in the co_await expression: g++ 12 destroys such a temporary
    // aggregate wrongly once the coroutine has been suspended, and the launcher crashed.
    PlayStartInputs inputs{context.runtime(), context.config, context.app, context.stores.plays, *context.stores.auth,
                           channel_play_trust(context.config, context.trust_policy)};
    auto running = co_await start_play(std::move(inputs));
    if (!running) co_return CommandReply(std::unexpected(running.error()));
    co_return CommandReply(serialize_play_snapshot(*running));
}

}  // namespace

void register_play_commands(CommandTable& table) {
    table.add({"start_game", "play.start.failed", {}, start_game});
}

}  // namespace torvane
