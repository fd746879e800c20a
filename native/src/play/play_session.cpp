#include "play/play_session.hpp"

#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "platform/files.hpp"
#include "play/launch_behavior.hpp"

namespace torvane {

namespace {

using asio::posix::stream_descriptor;

// A descriptor of our own for the runtime to wait on, so the owner's descriptor stays its own.
stream_descriptor watch(const asio::any_io_executor& executor, int fd) {
    auto own = platform::duplicate(fd);
    return stream_descriptor(executor, own ? own->release() : -1);
}

enum class HandoffEnd { delivered, failed, exited_first };

struct HandoffOutcome {
    HandoffEnd end;
    std::string message;
};

asio::awaitable<HandoffOutcome> hand_over(PlaySession& session) {
    using namespace asio::experimental::awaitable_operators;
    const auto executor = co_await asio::this_coro::executor;
    if (session.game.pid() <= 0) co_return HandoffOutcome{HandoffEnd::failed, std::string(handoff::kProcessIdentityInvalid)};

    stream_descriptor listener = watch(executor, session.pipe.listener());
    stream_descriptor process = watch(executor, session.game.pidfd());
    asio::steady_timer deadline(executor, session.connect_limit);
    const auto first = co_await (listener.async_wait(stream_descriptor::wait_read, asio::use_awaitable) ||
                                 process.async_wait(stream_descriptor::wait_read, asio::use_awaitable) ||
                                 deadline.async_wait(asio::use_awaitable));

    // A client already waiting wins over an exit or the deadline seen at the same moment: a game that
    // connected and then ended is still the game that connected. Its pid cannot have been reused,
    // since the process is not reaped before this check.
    if (first.index() == 0 || handoff::client_waiting(session.pipe)) {
        auto delivered = handoff::deliver_handoff(session.pipe, session.game.pid(), session.message);
        if (!delivered) co_return HandoffOutcome{HandoffEnd::failed, delivered.error().message};
        co_return HandoffOutcome{HandoffEnd::delivered, {}};
    }
    if (first.index() == 1) co_return HandoffOutcome{HandoffEnd::exited_first, std::string(kExitedBeforeHandoff)};
    co_return HandoffOutcome{HandoffEnd::failed, std::string(handoff::kConnectTimedOut)};
}

asio::awaitable<void> await_exit(PlaySession& session) {
    if (session.game.has_ended()) co_return;
    stream_descriptor process = watch(co_await asio::this_coro::executor, session.game.pidfd());
    co_await process.async_wait(stream_descriptor::wait_read, asio::use_awaitable);
}

// The final record, or nothing when the record belongs to another operation by now.
asio::awaitable<std::optional<PlaySnapshot>> follow_game(PlaySession& session) {
    PlayStore& store = *session.store;
    HandoffOutcome handed = co_await hand_over(session);
    session.message.wipe();
    session.pipe.close();

    if (handed.end == HandoffEnd::failed) {
        session.game.kill();
        session.game.wait();
        session.root_hold.reset();
        co_return write_play_handoff_failed(store, session.operation_id, handed.message);
    }
    if (handed.end == HandoffEnd::exited_first) {
        session.game.wait();
        session.root_hold.reset();
        co_return write_play_handoff_failed(store, session.operation_id, handed.message);
    }
    co_await await_exit(session);
    auto end = session.game.wait();
    session.root_hold.reset();
    if (!end) co_return write_play_monitor_failed(store, session.operation_id);
    auto [state, message] = play_exit_message(session.channel, end->code);
    co_return write_play_exited(store, session.operation_id, state, message, end->code);
}

asio::awaitable<void> play_session(PlaySession session) {
    std::optional<PlaySnapshot> final_record;
    try {
        final_record = co_await follow_game(session);
    } catch (...) {
        // Whatever broke, the session still ends with a record and the window back.
        try {
            final_record = write_play_monitor_failed(*session.store, session.operation_id);
        } catch (...) {
        }
    }
    // The window comes back before the end is announced, so the page never acts on a hidden window.
    if (final_record) {
        restore_window(*session.app, session.launch_behavior);
        emit_play_state(*session.app, *final_record);
    }
    // Releasing the session wipes the message, closes the socket and every leased descriptor, and
    // kills a game that was never waited for.
}

}  // namespace

// On a strand of its own: the waits the hand-over races against each other complete on the
// runtime's several threads, and the race's handlers must never run on two of them at once.
void spawn_play_session(asio::io_context& io, PlaySession session) {
    asio::co_spawn(asio::make_strand(io), play_session(std::move(session)), asio::detached);
}

}  // namespace torvane
