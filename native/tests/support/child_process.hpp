#pragma once

// Every program a test starts, started one way: posix_spawnp with the arguments as a list, so no
// shell splits, expands or redirects anything. Standard input comes from a file (else /dev/null),
// standard output and error go to files (else /dev/null), and descriptors of the test can be handed
// over in their place. A child still running when its owner goes is killed and reaped.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/poll.hpp"

extern char** environ;

namespace torvane::testing {

struct ChildOptions {
    // The file to run; empty: the command's first element, looked up in PATH when it has no "/".
    std::filesystem::path program;
    // The whole environment of the child; nothing: this process's own.
    std::optional<std::vector<std::string>> environment;
    std::filesystem::path input = "/dev/null";
    std::filesystem::path output = "/dev/null";
    std::filesystem::path errors = "/dev/null";
    bool errors_to_output = false;
    std::filesystem::path working_folder;  // empty: the test's own
    // Descriptors of this process that become the child's (from, to), after the files above.
    std::vector<std::pair<int, int>> descriptors;
};

class Child {
public:
    // `command` is the program (a path, or a name looked up in PATH) followed by its arguments.
    explicit Child(std::vector<std::string> command, const ChildOptions& options = {}) {
        if (command.empty()) return;
        std::vector<char*> argv;
        for (auto& argument : command) argv.push_back(argument.data());
        argv.push_back(nullptr);
        std::vector<std::string> environment_copy;
        std::vector<char*> envp;
        if (options.environment) {
            environment_copy = *options.environment;
            for (auto& entry : environment_copy) envp.push_back(entry.data());
            envp.push_back(nullptr);
        }

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, options.input.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, options.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (options.errors_to_output) {
            posix_spawn_file_actions_adddup2(&actions, 1, 2);
        } else {
            posix_spawn_file_actions_addopen(&actions, 2, options.errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        }
        for (const auto& [from, to] : options.descriptors) posix_spawn_file_actions_adddup2(&actions, from, to);
        if (!options.working_folder.empty())
            posix_spawn_file_actions_addchdir_np(&actions, options.working_folder.c_str());
        const std::string program = options.program.empty() ? command.front() : options.program.string();
        if (::posix_spawnp(&pid_, program.c_str(), &actions, nullptr, argv.data(), options.environment ? envp.data() : environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Child() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const noexcept { return pid_; }
    bool started() const noexcept { return pid_ > 0; }

    // Whether the child has ended; its status is kept for `wait_for_exit`.
    bool ended() {
        if (pid_ <= 0) return true;
        if (::waitpid(pid_, &status_, WNOHANG) != pid_) return false;
        pid_ = -1;
        return true;
    }

    // Waits for the exit and gives its code; -1 for a child that did not start, was ended by a
    // signal, or still ran after `limit` (it is killed then, so a hung program fails the test).
    int wait_for_exit(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        if (!eventually([&] { return ended(); }, limit)) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
            return -1;
        }
        return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
    }

    // The wait status of an ended child, as waitpid gave it.
    int status() const noexcept { return status_; }

    // Sends the signal and waits for the exit.
    int stop(int signal) {
        if (pid_ > 0) ::kill(pid_, signal);
        return wait_for_exit();
    }

private:
    pid_t pid_ = -1;
    int status_ = -1;
};

// Options that give the child exactly `environment` and nothing of this process's.
inline ChildOptions only_environment(std::vector<std::string> environment) {
    ChildOptions options;
    options.environment = std::move(environment);
    return options;
}

// A program started for a test with its own argument list and environment (nothing inherited), in
// the working folder given (else the test's), its output and errors in one file.
inline std::unique_ptr<Child> start_program(const std::string& path, const std::vector<std::string>& arguments,
                                            const std::vector<std::string>& environment,
                                            const std::filesystem::path& output,
                                            const std::filesystem::path& working_folder = {}) {
    std::vector<std::string> command{path};
    command.insert(command.end(), arguments.begin(), arguments.end());
    ChildOptions options;
    options.environment = environment;
    options.output = output;
    options.errors_to_output = true;
    options.working_folder = working_folder;
    return std::make_unique<Child>(std::move(command), options);
}

// This process's environment with the assignments ("NAME=value") added, each replacing one of the same name.
inline std::vector<std::string> environment_with(const std::vector<std::string>& assignments) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        const std::string name = text.substr(0, text.find('=') + 1);
        bool replaced = false;
        for (const auto& assignment : assignments) replaced = replaced || assignment.starts_with(name);
        if (!replaced) environment.push_back(text);
    }
    environment.insert(environment.end(), assignments.begin(), assignments.end());
    return environment;
}

// Runs the command to its end and gives its exit code (-1 as `Child::wait_for_exit` says).
inline int run_child(std::vector<std::string> command, const ChildOptions& options = {},
                     std::chrono::milliseconds limit = std::chrono::seconds(120)) {
    Child child(std::move(command), options);
    return child.wait_for_exit(limit);
}

}  // namespace torvane::testing
