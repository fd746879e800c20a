// The launcher's process entry.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "built_config.hpp"
#include "release/trust_policy.hpp"
#include "shell/app_context.hpp"
#include "shell/context_thread.hpp"
#include "shell/embedded_assets.hpp"
#include "shell/web_shell.hpp"
#include "startup/startup.hpp"
#include "test_build_hooks.hpp"
#if TORVANE_TEST_BUILD
#include "shell/test_commands.hpp"
#endif

namespace {

constexpr std::string_view kNoContextThread = "unable to create thread with 8MiB stack";
constexpr std::string_view kNoApplication = "failed to run Torvane launcher";

// A fault the launcher cannot recover from: the message on standard error, then the end of the
// process without clean-up.
[[noreturn]] void stop_at_once(std::string_view message) {
    const std::string line = std::string(message) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    std::_Exit(EXIT_FAILURE);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace torvane;
    // Readiness mode comes before anything else exists: no log, no folder, no store, no window. Every
    // element counts, the program's own path included, and only the exact text selects it.
    for (int i = 0; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--release-readiness") {
            std::exit(release::release_readiness_check(built_config().channel));
        }
    }

    // The shell is the application handle every command is given, so it exists first; it prepares
    // nothing that needs the launcher until it is built.
    install_test_build_hooks();
    static shell::WebShell web_shell;
    static LauncherRun run = start_launcher(built_config(), web_shell);
#if TORVANE_TEST_BUILD
    shell::register_test_commands(run.context->commands);
#endif

    std::optional<shell::AppContext> app;
    if (!shell::run_on_context_thread([&] {
            app = shell::build_app_context(built_config().channel,
                                           std::make_shared<shell::AssetProvider>(shell::embedded_front_end()),
                                           shell::default_window_icon());
        }))
        stop_at_once(kNoContextThread);
    if (!app) stop_at_once(kNoApplication);

    auto built = web_shell.build(*app, *run.context);
    if (!built) stop_at_once(std::string(kNoApplication) + ": " + built.error());
    // The launcher already running in this session has raised its window: nothing runs twice.
    if (*built == shell::ShellStart::raisedRunningLauncher) std::_Exit(EXIT_SUCCESS);
    web_shell.run();
    // The window is closed: the process ends without running anything of its own.
    std::_Exit(EXIT_SUCCESS);
}
