/*
 * Receives the launcher's handoff as a game would: it finds the pipe name in the arguments, checks
 * its form, connects to the Unix stream socket of that name in the launch socket folder, reads
 * until the peer closes, and parses the bytes as a strict JSON object. Each step fails with kind
 * handoff and a reason, and receive_launch_handoff stops at the first failure. The ticket is kept
 * in a SecretString, and the read buffer and the parsed texts are wiped after use.
 */
#include "game/launch_channel.hpp"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "auth/account_service.hpp"
#include "core/strict_json.hpp"
#include "platform/unique_fd.hpp"

namespace torvane::demo {

namespace {

constexpr std::string_view kPipeOption = "-launcherPipe";
constexpr std::string_view kPipeNamePrefix = "torvane-launch-";
constexpr std::size_t kPipeNameDigits = 32;

constexpr std::string_view kNoPipeArgument =
    "No launcher pipe was named (-launcherPipe): start the game from the Torvane launcher.";
constexpr std::string_view kPipeNameInvalid = "The launcher pipe name is not one the launcher makes.";
constexpr std::string_view kPathTooLong = "The launcher pipe's path is too long for a socket.";
constexpr std::string_view kCannotConnect = "Could not connect to the launcher pipe: ";
constexpr std::string_view kReadFailed = "The launch handoff could not be read to its end.";
constexpr std::string_view kTooLarge = "The launch handoff is larger than any the launcher sends.";
constexpr std::string_view kNotHandoff = "The launcher's message is not a launch handoff.";

// The launcher writes at once and closes; a silent peer is given this long.
constexpr time_t kReadTimeoutSeconds = 15;
// A ticket is at most 1,024 bytes; the whole message stays far below this.
constexpr std::size_t kMaxMessageBytes = 64 * 1024;

// The value after the last "-launcherPipe"; none when there is no such pair.
std::optional<std::string_view> pipe_name_argument(std::span<const std::string> arguments) {
    // Later pairs overwrite earlier ones, so "-launcherPipe a -launcherPipe b" gives b; a trailing
    // "-launcherPipe" with no value is never matched because of i + 1 < size.
    std::optional<std::string_view> name;
    for (std::size_t i = 0; i + 1 < arguments.size(); ++i)
        if (arguments[i] == kPipeOption) name = arguments[i + 1];
    return name;
}

// Only the launcher's own form, so the name can never lead outside the socket folder.
bool is_launch_pipe_name(std::string_view name) {
    if (!name.starts_with(kPipeNamePrefix)) return false;
    const std::string_view digits = name.substr(kPipeNamePrefix.size());
    // Exactly 32 digits of either case, so a name with 31 digits, or with a '/' among them, fails
    // and the name stays a single path element.
    return digits.size() == kPipeNameDigits && std::all_of(digits.begin(), digits.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

Result<SecretString> read_to_end(int fd) {
    SecretString message;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        // Zero means the launcher closed its end, which marks the end of the message.
        if (got == 0) break;
        if (got < 0) {
            // A read interrupted by a signal is retried; a timeout from SO_RCVTIMEO comes back as
            // an error and fails the read.
            if (errno == EINTR) continue;
            std::memset(buffer, 0, sizeof buffer);
            return fail(ErrorKind::handoff, kReadFailed);
        }
        message.append(std::string_view(buffer, static_cast<std::size_t>(got)));
        // Checked after each append, so at most one 4096-byte chunk past the limit is held before
        // failing.
        if (message.size() > kMaxMessageBytes) {
            std::memset(buffer, 0, sizeof buffer);
            return fail(ErrorKind::handoff, kTooLarge);
        }
    }
    std::memset(buffer, 0, sizeof buffer);
    return message;
}

Result<LaunchHandoff> parse_handoff(const SecretString& message) {
    auto record = json::parse_strict(message.view());
    std::optional<LaunchHandoff> handoff;
    if (record && record->is_object()) {
        auto ticket = json::read_text(*record, "ticket");
        auto launch_session_id = json::read_text(*record, "launchSessionId");
        auto backend_url = json::read_text(*record, "backendUrl");
        if (ticket && launch_session_id && backend_url && !ticket->empty())
            handoff = LaunchHandoff{SecretString(*ticket), std::move(*launch_session_id), std::move(*backend_url)};
        // The plain copy of the ticket is wiped once it has been put into a SecretString.
        if (ticket) wipe_string(*ticket);
    }
    if (record) auth::wipe_json_texts(*record);
    if (!handoff) return fail(ErrorKind::handoff, kNotHandoff);
    return std::move(*handoff);
}

}  // namespace

std::filesystem::path launch_socket_folder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // Only an absolute XDG_RUNTIME_DIR is used; a relative or empty one falls back to the per-user
    // folder under /tmp.
    if (runtime != nullptr && runtime[0] == '/') return std::filesystem::path(runtime) / "torvane";
    return "/tmp/torvane-" + std::to_string(::getuid());
}

Result<LaunchHandoff> receive_launch_handoff(std::span<const std::string> arguments) {
    const auto name = pipe_name_argument(arguments);
    if (!name) return fail(ErrorKind::handoff, kNoPipeArgument);
    if (!is_launch_pipe_name(*name)) return fail(ErrorKind::handoff, kPipeNameInvalid);

    const std::string path = (launch_socket_folder() / *name).string();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The >= leaves at least one byte of the zero-filled sun_path unused, so the path always ends
    // with a terminator.
    if (path.size() >= sizeof address.sun_path) return fail(ErrorKind::handoff, kPathTooLong);
    std::memcpy(address.sun_path, path.data(), path.size());

    platform::UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket) return fail(ErrorKind::handoff, std::string(kCannotConnect) + std::strerror(errno) + ".");
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return fail(ErrorKind::handoff, std::string(kCannotConnect) + std::strerror(errno) + ".");
    // A launcher that accepts but never writes or closes makes the read fail after 15 seconds
    // instead of hanging.
    const timeval timeout{kReadTimeoutSeconds, 0};
    ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

    auto message = read_to_end(socket.get());
    if (!message) return std::unexpected(message.error());
    return parse_handoff(*message);
}

}  // namespace torvane::demo
