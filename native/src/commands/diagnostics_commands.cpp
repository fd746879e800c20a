/*
 * Registers two synchronous diagnostics commands that build a snapshot, or open the log folder,
 * for the build's channel and turn the result into a reply.
 */
#include "commands/context.hpp"
#include "commands/launcher_commands.hpp"
#include "diagnostics/diagnostics_snapshot.hpp"

namespace torvane {

namespace {

CommandReply reply_of(Result<diagnostics::DiagnosticsSnapshot> snapshot) {
    // The error comes back as a reply error, not a refusal, so the dispatcher logs it under the
    // entry's failure code.
    if (!snapshot) return std::unexpected(snapshot.error());
    return diagnostics::serialize_diagnostics_snapshot(*snapshot);
}

CommandOutcome get_diagnostics(LauncherContext& context, const CommandArgs&) {
    // Whether logging is on is given as whether the context holds a log.
    return reply_of(diagnostics::diagnostics_snapshot(context.config.channel, context.log != nullptr));
}

CommandOutcome open_log_folder(LauncherContext& context, const CommandArgs&) {
    return reply_of(diagnostics::open_log_folder(context.config.channel, context.log != nullptr));
}

}  // namespace

void register_diagnostics_commands(CommandTable& table) {
    // The third field is the synchronous body and the empty fourth the asynchronous one, so
    // dispatch runs it on the calling thread.
    table.add({"get_diagnostics", "diagnostics.snapshot.failed", get_diagnostics, {}});
    table.add({"open_log_folder", "diagnostics.open.failed", open_log_folder, {}});
}

}  // namespace torvane
