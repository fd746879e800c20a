#include "commands/context.hpp"
#include "commands/launcher_commands.hpp"

namespace torvane {

namespace {

CommandReply signal(LauncherContext& context, DownloadControlValue value) {
    auto record = signal_download_operation(context.app, *context.stores.downloads, value);
    if (!record) return std::unexpected(record.error());
    return serialize_download_snapshot(*record);
}

CommandOutcome pause_download(LauncherContext& context, const json::Value&) {
    return signal(context, DownloadControlValue::pause);
}

CommandOutcome cancel_download(LauncherContext& context, const json::Value&) {
    return signal(context, DownloadControlValue::cancel);
}

}  // namespace

void register_download_commands(CommandTable& table) {
    table.add({"pause_download", "download.pause.failed", pause_download, {}});
    table.add({"cancel_download", "download.cancel.failed", cancel_download, {}});
}

}  // namespace torvane
