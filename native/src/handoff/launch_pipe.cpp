/*
 * Builds the one-shot local channel that passes the launch ticket to the game. A checked private
 * folder holds a uniquely named Unix socket, and a single accepted peer must match the game's
 * process and this user before the JSON message is written to it. create_launch_pipe comes first;
 * client_waiting lets a caller poll the non-blocking listener without accepting, and
 * deliver_handoff then uses up both the pipe and the message. LaunchPipe owns the listener and the
 * socket file's path, and close releases both.
 */
#include "handoff/launch_pipe.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/json_body.hpp"
#include "platform/user_folder.hpp"
#include "platform/uuid.hpp"

namespace torvane::handoff {

namespace fs = std::filesystem;

namespace {

// sun_path must hold the path plus its terminating NUL, so a path as long as the buffer is
// refused. In that case fits is false and no path is copied.
sockaddr_un socket_address(const fs::path& path, bool& fits) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& text = path.native();
    fits = text.size() < sizeof address.sun_path;
    if (fits) std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

}  // namespace

fs::path launch_socket_folder() { return platform::user_runtime_folder(); }

Result<fs::path> ensure_launch_socket_folder() {
    if (!platform::open_user_runtime_folder()) return fail(ErrorKind::handoff, kPipeAclFailed);
    return launch_socket_folder();
}

LaunchPipe::LaunchPipe(LaunchPipe&& other) noexcept
    : name_(std::move(other.name_)), path_(std::move(other.path_)), listener_(std::move(other.listener_)) {
    // Clearing the source's path leaves the moved-from object without the socket file's name.
    other.path_.clear();
}

LaunchPipe& LaunchPipe::operator=(LaunchPipe&& other) noexcept {
    if (this != &other) {
        close();
        name_ = std::move(other.name_);
        path_ = std::move(other.path_);
        listener_ = std::move(other.listener_);
        other.path_.clear();
    }
    return *this;
}

void LaunchPipe::close() noexcept {
    // A second call returns here, as when deliver_handoff closes after deliver_to_client has
    // already closed.
    if (!listener_) return;
    listener_.reset();
    ::unlink(path_.c_str());
}

Result<LaunchPipe> create_launch_pipe() {
    auto folder = ensure_launch_socket_folder();
    if (!folder) return std::unexpected(folder.error());
    std::string name = std::string(kPipeNamePrefix) + new_identifier();
    fs::path path = *folder / name;
    bool fits = false;
    const sockaddr_un address = socket_address(path, fits);
    if (!fits) return fail(ErrorKind::handoff, kPipeNotCreated);

    platform::UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listener) return fail(ErrorKind::handoff, kPipeNotCreated);
    // bind never replaces an existing file, so a name that is taken fails here.
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return fail(ErrorKind::handoff, kPipeNotCreated);
    LaunchPipe pipe(std::move(name), std::move(path), std::move(listener));
    // Backlog 1: a single connection is expected. The pipe is built before listen, so a failure
    // here drops it and its destructor unlinks the file that was just bound.
    if (::listen(pipe.listener(), 1) != 0) return fail(ErrorKind::handoff, kPipeNotCreated);
    return pipe;
}

Result<SecretString> encode_launch_handoff(const SecretString& ticket, std::string_view launch_session_id,
                                           std::string_view backend_url) {
    try {
        RequestBody body;
        body.add("ticket", ticket.view()).add("launchSessionId", launch_session_id).add("backendUrl", backend_url);
        return body.finish();
    } catch (...) {
        return fail(ErrorKind::handoff, kHandoffNotEncoded);
    }
}

bool client_waiting(const LaunchPipe& pipe) noexcept {
    if (!pipe.open()) return false;
    pollfd ready{pipe.listener(), POLLIN, 0};
    // A zero timeout makes this a check that does not block; on a listening socket, a pending
    // connection shows as POLLIN.
    return ::poll(&ready, 1, 0) > 0 && (ready.revents & POLLIN) != 0;
}

namespace {

Result<void> deliver_to_client(LaunchPipe& pipe, pid_t game_pid, const SecretString& message) {
    // A pid of zero or below can never match a peer, so it is refused before any client is taken.
    if (game_pid <= 0) return fail(ErrorKind::handoff, kProcessIdentityInvalid);
    platform::UniqueFd client(::accept4(pipe.listener(), nullptr, nullptr, SOCK_CLOEXEC));
    // One connection only: nobody else can connect once the first client has been taken.
    pipe.close();
    if (!client) return fail(ErrorKind::handoff, kClientNotConnected);

    ucred peer{};
    socklen_t length = sizeof peer;
    // The peer must be exactly the game's process and run as this user. A credential read of the
    // wrong size is refused as well.
    if (::getsockopt(client.get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof peer ||
        peer.pid != game_pid || peer.uid != ::getuid())
        return fail(ErrorKind::handoff, kClientRejected);

    std::string_view rest = message.view();
    while (!rest.empty()) {
        const ssize_t written = ::send(client.get(), rest.data(), rest.size(), MSG_NOSIGNAL);
        // An interrupted send is retried. A full send buffer waits in poll with no timeout until
        // the socket is writable, and then the send is tried again.
        if (written < 0 && errno == EINTR) continue;
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd writable{client.get(), POLLOUT, -1};
            if (::poll(&writable, 1, -1) < 0 && errno != EINTR) return fail(ErrorKind::handoff, kTicketNotDelivered);
            continue;
        }
        if (written <= 0) return fail(ErrorKind::handoff, kTicketNotDelivered);
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

}  // namespace

Result<void> deliver_handoff(LaunchPipe& pipe, pid_t game_pid, SecretString& message) {
    auto delivered = deliver_to_client(pipe, game_pid, message);
    // The wipe and close run whatever the result, including every early return inside
    // deliver_to_client.
    message.wipe();
    pipe.close();
    return delivered;
}

}  // namespace torvane::handoff
