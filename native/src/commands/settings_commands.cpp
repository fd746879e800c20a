/*
 * Registers the two synchronous settings commands: one loads the channel's settings, the other
 * checks a submitted settings object and stores it, each answering with the settings as JSON.
 */
#include "commands/context.hpp"
#include "commands/launcher_commands.hpp"
#include "settings/settings.hpp"

namespace torvane {

namespace {

CommandOutcome get_settings(LauncherContext& context, const CommandArgs&) {
    auto loaded = settings::load_settings(context.config.channel);
    // A load failure is a reply error, which the dispatcher logs under settings.load.failed.
    if (!loaded) return CommandReply(std::unexpected(loaded.error()));
    return CommandReply(settings::settings_to_json(*loaded));
}

CommandOutcome update_settings(LauncherContext& context, const CommandArgs& args) {
    constexpr std::string_view kCommand = "update_settings";
    auto object = object_argument(args, "settings", kCommand);
    // A missing or non-object argument is an outcome error, so the call is refused and nothing is
    // logged.
    if (!object) return std::unexpected(object.error());
    auto record = settings::read_settings_record_text(*object);
    // A record that does not parse is refused the same way, with the parser's detail attached to
    // the argument name.
    if (!record) return std::unexpected(argument_refusal("settings", kCommand, record.error().detail));

    // Storage failures are reply errors instead, logged under settings.save.failed.
    auto stored = settings::update_settings(context.config.channel, *record);
    if (!stored) return CommandReply(std::unexpected(stored.error()));
    return CommandReply(settings::settings_to_json(*stored));
}

}  // namespace

void register_settings_commands(CommandTable& table) {
    table.add({"get_settings", "settings.load.failed", get_settings, {}});
    table.add({"update_settings", "settings.save.failed", update_settings, {}});
}

}  // namespace torvane
