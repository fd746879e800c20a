#pragma once

#include <memory>

#include "commands/context.hpp"
#include "diagnostics/diagnostic_log.hpp"

namespace torvane {

// The process-wide state of one launcher run, made by `start_launcher` in the start-up order:
// the diagnostic log (kept only when its start line was written), then the five stores and the
// registered commands.
struct LauncherRun {
    std::unique_ptr<diagnostics::DiagnosticLog> log;  // null: logging is off for the whole run
    std::unique_ptr<LauncherContext> context;
};

// Starts the diagnostic log by writing its start line ("info", "launcher.started", "ok"); when the
// folder cannot be worked out or the line cannot be written, logging stays off for the run and
// start-up goes on. Then creates the stores and registers every built command.
LauncherRun start_launcher(const BuildConfig& config, AppHandle& app);

// Registers every command this build has; a command whose body is not built is not registered and
// is refused as not found like any unknown name.
void register_launcher_commands(CommandTable& table);

}  // namespace torvane
