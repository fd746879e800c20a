#include "commands/play_command.hpp"

#include "commands/context.hpp"
#include "play/play_start.hpp"

namespace torvane {

namespace {

constexpr std::string_view kWaitForOperation = "Wait for the active download or installation operation before Play.";

// The gate of Play, checked by the play start under the operation gate right before it claims the
// play record, so that no installation can start in between. A download may still start after it.
Result<void> nothing_blocks_play(const SharedStores& stores) {
    if (download_active(snapshot_download_state(*stores.downloads).state))
        return fail(ErrorKind::operationActive, kWaitForOperation);
    if (install_active(stores.installs->snapshot().state)) return fail(ErrorKind::operationActive, kWaitForOperation);
    return {};
}

asio::awaitable<CommandOutcome> start_game(LauncherContext& context, CommandArgs) {
    // A named value, not a temporary in the co_await expression: g++ 12 destroys such a temporary
    // aggregate wrongly once the coroutine has been suspended, and the launcher crashed.
    PlayStartInputs inputs{context.runtime(),
                           context.config,
                           context.app,
                           context.stores.plays,
                           *context.stores.auth,
                           channel_play_trust(context.config, context.trust_policy),
                           context.operation_gate,
                           [&stores = context.stores] { return nothing_blocks_play(stores); }};
    auto running = co_await start_play(std::move(inputs));
    if (!running) co_return CommandReply(std::unexpected(running.error()));
    co_return CommandReply(serialize_play_snapshot(*running));
}

}  // namespace

void register_play_commands(CommandTable& table) {
    table.add({"start_game", "play.start.failed", {}, start_game});
}

}  // namespace torvane
