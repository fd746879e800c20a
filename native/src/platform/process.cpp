/*
 * Starts a program looked up through PATH and leaves it running on its own: its standard streams
 * open on /dev/null and it inherits the launcher's environment. The error returned is
 * posix_spawnp's own. A detached thread waits for the child, so it is reaped whenever it ends and
 * its exit status is discarded.
 */
#include "platform/process.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <thread>

extern char** environ;

namespace torvane::platform {

namespace {

// Owns the file actions of one spawn.
struct SpawnActions {
    SpawnActions() { ::posix_spawn_file_actions_init(&actions); }
    ~SpawnActions() { ::posix_spawn_file_actions_destroy(&actions); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    posix_spawn_file_actions_t actions;
};

}  // namespace

std::error_code spawn_detached(const std::string& program, const std::vector<std::string>& arguments) {
    SpawnActions spawn;
    // Standard input opens read-only, output and error write-only; these actions apply in the
    // child before the program runs.
    for (int stream = 0; stream <= 2; ++stream)
        ::posix_spawn_file_actions_addopen(&spawn.actions, stream, "/dev/null", stream == 0 ? O_RDONLY : O_WRONLY, 0);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    pid_t pid = 0;
    if (const int error = ::posix_spawnp(&pid, program.c_str(), &spawn.actions, nullptr, argv.data(), environ))
        return {error, std::generic_category()};
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    }).detach();
    return {};
}

}  // namespace torvane::platform
