#include "commands/dispatcher.hpp"

#include <exception>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "commands/context.hpp"

namespace torvane {

namespace {

constexpr std::string_view kUnexpectedFailure = "The launcher could not complete the request.";

// Turns a body's outcome into the call's one answer, logging a failure first.
CommandAnswer answer_for(LauncherContext& context, const CommandEntry& entry, CommandOutcome outcome) {
    if (!outcome) return CommandAnswer{CommandAnswer::Outcome::refused, {}, std::move(outcome.error().text)};
    CommandReply& reply = *outcome;
    if (reply) return CommandAnswer{CommandAnswer::Outcome::ok, std::move(*reply), {}};
    if (!entry.failure_code.empty()) log_command_failure(context.log, entry.failure_code, reply.error());
    return CommandAnswer{CommandAnswer::Outcome::error, serialize_command_error(reply.error()), {}};
}

// A body that throws breaks its own contract; the call still gets its one answer.
CommandOutcome unexpected_failure() { return CommandReply(fail(ErrorKind::state, kUnexpectedFailure)); }

asio::awaitable<void> run_task(LauncherContext& context, const CommandEntry& entry, CommandCall call) {
    CommandOutcome outcome = unexpected_failure();
    try {
        outcome = co_await entry.async(context, std::move(call.args));
    } catch (...) {
        outcome = unexpected_failure();
    }
    call.respond(answer_for(context, entry, std::move(outcome)));
}

}  // namespace

std::string unknown_command_text(std::string_view name) {
    return "command " + std::string(name) + " not found";
}

bool command_dispatch(LauncherContext& context, CommandCall call) {
    const CommandEntry* entry = context.commands.find(call.name);
    if (entry == nullptr) return false;

    if (entry->sync) {
        CommandOutcome outcome = unexpected_failure();
        try {
            outcome = entry->sync(context, call.args);
        } catch (...) {
            outcome = unexpected_failure();
        }
        call.respond(answer_for(context, *entry, std::move(outcome)));
        return true;
    }

    // The dispatcher keeps no handle to the task: nothing waits for it, cancels it or limits how
    // many run at once.
    asio::co_spawn(context.runtime().io(), run_task(context, *entry, std::move(call)), asio::detached);
    return true;
}

}  // namespace torvane
