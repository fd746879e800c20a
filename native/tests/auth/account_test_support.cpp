/*
 * Builds a launcher context with a recording log and a window that does nothing, and registers the
 * account commands. A test can then run one command and read its answer as a single string.
 */
#include "auth/account_test_support.hpp"

#include <gtest/gtest.h>

#include "commands/account_commands.hpp"

namespace torvane::testing {

Launcher::Launcher(BuildConfig config) {
    context_ = std::make_unique<LauncherContext>(std::move(config), &log_, window_);
    register_account_commands(context_->commands);
}

std::string Launcher::call(std::string_view command, std::string_view args_json) {
    auto args = json::parse_strict(args_json);
    if (!args) return "bad test arguments";
    // The callback holds shared ownership of the promise, so it stays valid even after this call
    // has returned on a timeout.
    auto answered = std::make_shared<std::promise<CommandAnswer>>();
    auto future = answered->get_future();
    CommandCall call{std::string(command), std::move(*args), [answered](CommandAnswer answer) { answered->set_value(std::move(answer)); }};
    if (!command_dispatch(*context_, std::move(call))) return "not found";
    // Waits at most 20 seconds, then reports "no answer".
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return "no answer";
    CommandAnswer answer = future.get();
    switch (answer.outcome) {
        case CommandAnswer::Outcome::ok: return "ok " + json::dump_compact(answer.value);
        case CommandAnswer::Outcome::error: return "error " + json::dump_compact(answer.value);
        case CommandAnswer::Outcome::refused: return "refused " + answer.refusal;
    }
    return "?";
}

}  // namespace torvane::testing
