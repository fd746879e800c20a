#pragma once

#include <sys/types.h>

#include <expected>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/unique_fd.hpp"

namespace torvane::platform {

// How a started program ended: its exit status, or 128 plus the signal that ended it (the shell's
// convention), so every ending has one number.
struct ProcessEnd {
    int code = 0;
};

// A started game: its process id and a pidfd, through which it is waited for and killed, so a pid
// the system has handed to another process is never hit. The process is not reaped before `wait`
// (or the kill in the destructor), so its pid cannot be reused while this object holds it. Released
// before it was waited for, the process is killed and reaped.
class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(pid_t pid, UniqueFd pidfd) noexcept : pid_(pid), pidfd_(std::move(pidfd)) {}
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    pid_t pid() const noexcept { return pid_; }
    // Readable once the process has ended (for a wait on the runtime).
    int pidfd() const noexcept { return pidfd_.get(); }
    bool running() const noexcept { return static_cast<bool>(pidfd_) && !waited_; }

    // Whether the process has ended, without reaping it.
    bool has_ended() const noexcept;
    // Sends SIGKILL through the pidfd; a process that has already ended counts as killed.
    std::error_code kill() noexcept;
    // Waits for the end and reaps the process. Blocking unless `has_ended()`.
    std::expected<ProcessEnd, std::error_code> wait() noexcept;

private:
    void kill_and_reap() noexcept;

    pid_t pid_ = 0;
    UniqueFd pidfd_;
    bool waited_ = false;
};

// What a game is started with.
struct GameLaunch {
    int executable_fd = -1;    // the verified executable, run through execveat with AT_EMPTY_PATH
    int working_folder_fd = -1;  // the working folder, entered with fchdir
    std::string program_name;  // argv[0]
    std::vector<std::string> arguments;
    // A descriptor the game keeps as its descriptor 3 for as long as it runs (the hold of its
    // install root, so the hold lives with the game), or -1 for none.
    int held_fd = -1;
};

// Starts the game from its open executable: standard streams on /dev/null, the launcher's
// environment, SIGPIPE and the signal mask back to their defaults, and no other descriptor of the
// launcher inherited than the held one. The error is the system's when the program could not be run.
// The launcher never raises its own descriptor limit (its passes hold descriptors by the lane, not
// by the file), so the game runs with the limits the launcher was started with, as a program
// started from the desktop expects.
[[nodiscard]] std::expected<ChildProcess, std::error_code> spawn_game(const GameLaunch& launch);

}  // namespace torvane::platform
