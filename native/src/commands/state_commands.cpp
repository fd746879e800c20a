/*
 * Registers four commands that take no arguments and answer with the launcher's state as the page
 * reads it. Bootstrap gives the build's channel name and a fixed state. The other three serialize
 * a snapshot of the play, install or download store held in the context.
 */
#include "commands/context.hpp"
#include "commands/launcher_commands.hpp"

namespace torvane {

namespace {

CommandOutcome bootstrap(LauncherContext& context, const CommandArgs&) {
    json::Value snapshot;
    snapshot["channel"] = channel_name(context.config.channel);
    // This is fixed text and no stored state is read, so every bootstrap answer reports that a
    // login is required.
    snapshot["state"] = "loginRequired";
    return CommandReply(std::move(snapshot));
}

CommandOutcome get_play_state(LauncherContext& context, const CommandArgs&) {
    return CommandReply(serialize_play_snapshot(context.stores.plays->snapshot()));
}

CommandOutcome get_install_state(LauncherContext& context, const CommandArgs&) {
    return CommandReply(serialize_install_snapshot(context.stores.installs->snapshot()));
}

CommandOutcome get_download_state(LauncherContext& context, const CommandArgs&) {
    return CommandReply(serialize_download_snapshot(snapshot_download_state(*context.stores.downloads)));
}

}  // namespace

void register_state_commands(CommandTable& table) {
    table.add({"bootstrap", "", bootstrap, {}});
    table.add({"get_play_state", "", get_play_state, {}});
    table.add({"get_install_state", "", get_install_state, {}});
    table.add({"get_download_state", "", get_download_state, {}});
}

}  // namespace torvane
