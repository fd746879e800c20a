#include "commands/context.hpp"
#include "commands/launcher_commands.hpp"
#include "commands/left_downloads.hpp"
#include "install/activation.hpp"
#include "planning/development_overrides.hpp"
#include "planning/launcher_state.hpp"
#include "planning/release_plan.hpp"
#include "settings/settings.hpp"

namespace torvane {

namespace {

// Reads the settings, the release host and the disk, and touches no store; it writes nothing but
// the removal of downloads an installation left behind when it was stopped and the repair of an
// activation stopped half-way, so that the state is that of the installed version whole.
asio::awaitable<CommandOutcome> refresh_launcher_state(LauncherContext& context, CommandArgs) {
    if (auto local = development_game_directory(); !local) co_return CommandReply(std::unexpected(local.error()));
    platform::Runtime& runtime = context.runtime();
    auto install_root = co_await runtime.run_blocking([&] { return settings::configured_install_root(context.config.channel); });
    if (!install_root) co_return CommandReply(std::unexpected(install_root.error()));

    co_await runtime.run_blocking([&] {
        remove_downloads_left_behind(context, *install_root);
        restore_interrupted_activation(*install_root);
        return true;
    });
    auto plan = co_await runtime.run_blocking([&] { return fetch_release_plan(context.config, *install_root, context.trust_policy); });
    if (!plan) co_return CommandReply(std::unexpected(plan.error()));
    plan->receipt.reset();  // the refresh has no use for the signed bytes

    auto snapshot = co_await launcher_state_for_plan(runtime, context.config, *install_root, std::move(*plan));
    if (!snapshot) co_return CommandReply(std::unexpected(snapshot.error()));
    co_return CommandReply(serialize_launcher_state(*snapshot));
}

}  // namespace

void register_refresh_command(CommandTable& table) {
    table.add({"refresh_launcher_state", "launcher.refresh.failed", {}, refresh_launcher_state});
}

}  // namespace torvane
