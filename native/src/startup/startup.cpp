#include "startup/startup.hpp"

#include <csignal>

#include "commands/account_commands.hpp"
#include "commands/launcher_commands.hpp"
#include "commands/play_command.hpp"

namespace torvane {

namespace {

std::unique_ptr<diagnostics::DiagnosticLog> start_diagnostic_log(ReleaseChannel channel) {
    auto folder = diagnostics::logs_directory(channel);
    if (!folder) return nullptr;
    auto log = std::make_unique<diagnostics::DiagnosticLog>(*folder);
    if (log->write_log_line("info", "launcher.started", "ok")) return nullptr;
    return log;
}

}  // namespace

void register_launcher_commands(CommandTable& table) {
    register_state_commands(table);
    register_settings_commands(table);
    register_diagnostics_commands(table);
    register_download_commands(table);
    register_refresh_command(table);
    register_install_command(table);
    register_account_commands(table);
    register_play_commands(table);
}

LauncherRun start_launcher(const BuildConfig& config, AppHandle& app) {
    // A peer that goes away (the game's socket, a TLS connection) must be an error of the write, never
    // a signal that ends the launcher.
    std::signal(SIGPIPE, SIG_IGN);
    LauncherRun run;
    run.log = start_diagnostic_log(config.channel);
    run.context = std::make_unique<LauncherContext>(config, run.log.get(), app);
    register_launcher_commands(run.context->commands);
    return run;
}

}  // namespace torvane
