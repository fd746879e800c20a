#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/secret.hpp"
#include "platform/unique_fd.hpp"

namespace torvane::handoff {

inline constexpr std::string_view kPipeNamePrefix = "torvane-launch-";

inline constexpr std::string_view kPipeAclFailed = "Secure launcher pipe ACL could not be created.";
inline constexpr std::string_view kPipeNotCreated = "Secure launcher pipe could not be created.";
inline constexpr std::string_view kHandoffNotEncoded = "Launch handoff could not be encoded.";
inline constexpr std::string_view kProcessIdentityInvalid = "Secure launch handoff process identity is invalid.";
inline constexpr std::string_view kClientNotConnected = "Game could not connect to the secure launcher pipe.";
inline constexpr std::string_view kClientRejected = "Secure launcher pipe client identity was rejected.";
inline constexpr std::string_view kTicketNotDelivered = "Launch ticket could not be delivered.";
inline constexpr std::string_view kConnectTimedOut = "Game did not connect to the secure launcher pipe in time.";

// The private folder the launch sockets live in: the user's runtime folder of the launcher
// (`platform::user_runtime_folder`). The game finds its socket by the same rule.
std::filesystem::path launch_socket_folder();

// Creates the private folder (0700) when missing and checks it without following a link: a real
// folder, owned by this user, with no group or other permission bits
// (`platform::open_user_runtime_folder`).
Result<std::filesystem::path> ensure_launch_socket_folder();

// The per-launch channel: a Unix stream socket named after the pipe name in the private folder,
// listening for exactly one connection. The socket file is removed when the object goes.
class LaunchPipe {
public:
    LaunchPipe() = default;
    LaunchPipe(std::string name, std::filesystem::path path, platform::UniqueFd listener) noexcept
        : name_(std::move(name)), path_(std::move(path)), listener_(std::move(listener)) {}
    LaunchPipe(LaunchPipe&& other) noexcept;
    LaunchPipe& operator=(LaunchPipe&& other) noexcept;
    ~LaunchPipe() { close(); }

    const std::string& name() const noexcept { return name_; }
    const std::filesystem::path& path() const noexcept { return path_; }
    int listener() const noexcept { return listener_.get(); }
    bool open() const noexcept { return static_cast<bool>(listener_); }

    // Closes the listener and removes the socket file; nobody can connect afterwards.
    void close() noexcept;

private:
    std::string name_;
    std::filesystem::path path_;
    platform::UniqueFd listener_;
};

// A new pipe: "torvane-launch-" and a new identifier, bound in the private folder (a name that exists
// already is never taken over) and listening without blocking. Kind "handoff".
Result<LaunchPipe> create_launch_pipe();

// The handoff message: compact JSON with "ticket", "launchSessionId" and "backendUrl", in a buffer
// that is wiped when released.
Result<SecretString> encode_launch_handoff(const SecretString& ticket, std::string_view launch_session_id,
                                           std::string_view backend_url);

// Whether a client is waiting to be accepted, without accepting it.
bool client_waiting(const LaunchPipe& pipe) noexcept;

// Accepts the waiting client, checks through SO_PEERCRED that it is the game's process of this user,
// writes the whole message once (MSG_NOSIGNAL, so a peer that went away is an error, not a signal),
// then closes the connection and the pipe. The message is wiped in every outcome. Kind "handoff".
Result<void> deliver_handoff(LaunchPipe& pipe, pid_t game_pid, SecretString& message);

}  // namespace torvane::handoff
