#include "platform/game_process.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

extern char** environ;

namespace torvane::platform {

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

// The descriptor number a held descriptor has in the game.
constexpr int kHeldDescriptor = 3;

int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// Makes the held descriptor the game's descriptor 3, kept across exec. What the child still needs
// until the exec (the executable's own descriptor, the report pipe) moves above it first.
bool keep_held_descriptor(int held_fd, int& executable_fd, int& report_fd) {
    for (int* needed : {&executable_fd, &report_fd}) {
        if (*needed == kHeldDescriptor && (*needed = ::fcntl(*needed, F_DUPFD_CLOEXEC, kHeldDescriptor + 1)) < 0) return false;
    }
    if (held_fd != kHeldDescriptor && ::dup2(held_fd, kHeldDescriptor) < 0) return false;
    return ::fcntl(kHeldDescriptor, F_SETFD, 0) == 0;
}

// Runs in the child, which shares the launcher's memory until its exec (see `spawn_game`): only
// async-signal-safe calls, nothing allocated, nothing of the launcher's written; everything it
// needs was prepared before. It starts with every signal blocked, and unblocks them only once no
// handler of the launcher is left to run in it.
[[noreturn]] void become_game(const GameLaunch& launch, int null_fd, int report_fd, char* const* argv,
                              int highest_fd) {
    int executable_fd = launch.executable_fd;
    unsigned first_closed = kHeldDescriptor;
    for (int stream = 0; stream <= 2; ++stream) {
        if (::dup2(null_fd, stream) < 0) goto failed;
    }
    if (::fchdir(launch.working_folder_fd) != 0) goto failed;
    {
        struct sigaction standard {};
        standard.sa_handler = SIG_DFL;
        ::sigaction(SIGPIPE, &standard, nullptr);
        for (int number = 1; number < NSIG; ++number) {
            struct sigaction current {};
            if (::sigaction(number, nullptr, &current) != 0) continue;
            const bool handled = (current.sa_flags & SA_SIGINFO) != 0 ||
                                 (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN);
            if (handled) ::sigaction(number, &standard, nullptr);
        }
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
    }
    if (launch.held_fd >= 0) {
        if (!keep_held_descriptor(launch.held_fd, executable_fd, report_fd)) goto failed;
        first_closed = kHeldDescriptor + 1;
    }
    // Every other descriptor above the standard streams closes on exec: the executable's own
    // descriptor is still needed by execveat itself, and the report pipe must stay open until exec
    // succeeds.
    if (::syscall(SYS_close_range, first_closed, ~0u, CLOSE_RANGE_CLOEXEC) != 0) {
        for (int fd = static_cast<int>(first_closed); fd <= highest_fd; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    ::syscall(SYS_execveat, executable_fd, "", argv, environ, AT_EMPTY_PATH);
failed:
    const int error = errno;
    [[maybe_unused]] auto ignored = ::write(report_fd, &error, sizeof error);
    ::_exit(127);
}

// The child started by vfork, in a frame of its own, so that nothing of the caller's is live across
// the two returns; the child never returns from here.
[[gnu::noinline]] pid_t start_child(const GameLaunch& launch, int null_fd, int report_fd, char* const* argv,
                                    int highest_fd) {
    const pid_t pid = ::vfork();
    if (pid == 0) become_game(launch, null_fd, report_fd, argv, highest_fd);
    return pid;
}

}  // namespace

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, 0)), pidfd_(std::move(other.pidfd_)), waited_(std::exchange(other.waited_, false)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        kill_and_reap();
        pid_ = std::exchange(other.pid_, 0);
        pidfd_ = std::move(other.pidfd_);
        waited_ = std::exchange(other.waited_, false);
    }
    return *this;
}

ChildProcess::~ChildProcess() { kill_and_reap(); }

void ChildProcess::kill_and_reap() noexcept {
    if (!running()) return;
    kill();
    wait();
}

bool ChildProcess::has_ended() const noexcept {
    if (!pidfd_) return true;
    pollfd ready{pidfd_.get(), POLLIN, 0};
    return ::poll(&ready, 1, 0) > 0;
}

std::error_code ChildProcess::kill() noexcept {
    if (!running()) return {};
    if (::syscall(SYS_pidfd_send_signal, pidfd_.get(), SIGKILL, nullptr, 0) == 0 || errno == ESRCH) return {};
    return last_error();
}

std::expected<ProcessEnd, std::error_code> ChildProcess::wait() noexcept {
    if (!running()) return std::unexpected(std::make_error_code(std::errc::no_child_process));
    siginfo_t info{};
    for (;;) {
        if (::waitid(P_PIDFD, static_cast<id_t>(pidfd_.get()), &info, WEXITED) == 0) break;
        if (errno == EAGAIN) {
            // The runtime's watch makes the pidfd non-blocking: wait for readiness instead.
            pollfd ended{pidfd_.get(), POLLIN, 0};
            if (::poll(&ended, 1, -1) < 0 && errno != EINTR) return std::unexpected(last_error());
            continue;
        }
        if (errno != EINTR) return std::unexpected(last_error());
    }
    waited_ = true;
    if (info.si_code == CLD_EXITED) return ProcessEnd{info.si_status};
    return ProcessEnd{128 + info.si_status};
}

std::expected<ChildProcess, std::error_code> spawn_game(const GameLaunch& launch) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(launch.program_name.c_str()));
    for (const auto& argument : launch.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    UniqueFd null_fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!null_fd) return std::unexpected(last_error());
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(last_error());
    UniqueFd report_read(report[0]);
    UniqueFd report_write(report[1]);
    rlimit limit{};
    const int highest_fd = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 65536
                               ? static_cast<int>(limit.rlim_cur) - 1
                               : 65535;

    // The child shares this process's memory until its exec (vfork), so none of the launcher's page
    // tables are copied for it (for a launcher holding a large file list that took tens of
    // milliseconds); this thread waits meanwhile. Every signal stays blocked across the start, so
    // no handler of the launcher runs in the child (see `become_game`).
    sigset_t all;
    sigset_t previous;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t pid = start_child(launch, null_fd.get(), report_write.get(), argv.data(), highest_fd);
    const std::error_code start_error = pid < 0 ? last_error() : std::error_code();
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (pid < 0) return std::unexpected(start_error);

    // The child is never reaped before this object takes it, so the pid still names it here.
    UniqueFd pidfd(pidfd_open(pid));
    if (!pidfd) {
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
        return std::unexpected(last_error());
    }
    ChildProcess child(pid, std::move(pidfd));
    report_write.reset();
    int child_error = 0;
    ssize_t got;
    do {
        got = ::read(report_read.get(), &child_error, sizeof child_error);
    } while (got < 0 && errno == EINTR);
    if (got == sizeof child_error) return std::unexpected(std::error_code(child_error, std::generic_category()));
    return child;
}

}  // namespace torvane::platform
