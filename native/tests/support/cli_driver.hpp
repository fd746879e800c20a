#pragma once

// A running torvane-cli driven one JSON line at a time, as the tests of the headless driver use it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/strict_json.hpp"
#include "support/child_process.hpp"
#include "support/poll.hpp"
#include "support/temp_folder.hpp"

namespace torvane::testing {

using Lines = std::vector<json::Value>;

// The environment of a torvane-cli of a test build with its own home, data and runtime folders under
// `folder`, pointed at a test release host and trusting the test CA and trust file; the account
// service and realtime host are names that are never reached.
inline std::vector<std::string> release_host_environment(const std::filesystem::path& folder, const std::string& release_host,
                                                         const std::filesystem::path& ca_file,
                                                         const std::filesystem::path& trust_file) {
    return {
        "PATH=/usr/bin:/bin",
        "HOME=" + (folder / "home").string(),
        "XDG_DATA_HOME=" + (folder / "data").string(),
        "XDG_RUNTIME_DIR=" + (folder / "run").string(),
        "TORVANE_TEST_ACCOUNT_SERVICE=https://api.torvane.example",
        "TORVANE_TEST_RELEASE_HOST=" + release_host,
        "TORVANE_TEST_REALTIME_HOST=play.torvane.example",
        "TORVANE_TEST_CA_FILE=" + ca_file.string(),
        "TORVANE_TEST_TRUST_FILE=" + trust_file.string(),
    };
}

// How long any one wait for the driver lasts.
inline constexpr std::chrono::milliseconds kCliWait{20'000};

// One running torvane-cli with its standard input and output on pipes. Every read is bounded; the
// process is killed if it does not end once its input is closed.
class CliDriver {
public:
    CliDriver(const std::string& binary, const std::vector<std::string>& environment, const std::filesystem::path& error_file)
        : CliDriver(std::vector<std::string>{binary}, environment, error_file) {}

    // `command` is the program and its arguments, for a torvane-cli started through another program
    // (setpriv, to run it as another user).
    CliDriver(const std::vector<std::string>& command, const std::vector<std::string>& environment,
              const std::filesystem::path& error_file)
        : error_file_(error_file) {
        for (const auto& entry : environment) {
            if (entry.starts_with("TORVANE_FAKE_GAME_RECORD=")) game_marker_ = entry;
        }
        // A launcher that died makes a write fail instead of ending the test program.
        ::signal(SIGPIPE, SIG_IGN);
        int in[2];
        int out[2];
        EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        ChildOptions options;
        options.environment = environment;
        options.errors = error_file;
        options.descriptors = {{in[0], 0}, {out[1], 1}};
        child_ = std::make_unique<Child>(command, options);
        EXPECT_TRUE(child_->started());
        ::close(in[0]);
        ::close(out[1]);
        input_ = in[1];
        output_ = out[0];
    }
    ~CliDriver() { finish(); }
    CliDriver(const CliDriver&) = delete;
    CliDriver& operator=(const CliDriver&) = delete;

    void send(const std::string& line) {
        const std::string text = line + '\n';
        ASSERT_EQ(::write(input_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }

    // Reads lines until `done` holds for all read so far; false when the time ran out or the output ended.
    bool read_until(const std::function<bool(const Lines&)>& done, std::chrono::milliseconds limit = kCliWait) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done(lines)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !read_some(left)) return false;
        }
        return true;
    }

    // Sends a command and reads until its answer; the answer line, or null.
    json::Value call(const std::string& command, const json::Value& args = json::Value::object()) {
        json::Value line;
        line["command"] = command;
        line["args"] = args;
        send(json::dump_compact(line));
        const std::size_t before = replies(command).size();
        read_until([&](const Lines&) { return replies(command).size() > before; });
        const Lines answered = replies(command);
        return answered.size() > before ? answered.back() : json::Value();
    }

    // Closes the input and reads the rest until the process is gone (killed after the wait); its
    // exit status must be `expected_exit`.
    void finish(int expected_exit = 0) {
        if (!child_) return;
        ::close(input_);
        const bool ended = ended_while_reading();
        if (!ended) ADD_FAILURE() << "torvane-cli did not end";
        while (read_some(std::chrono::milliseconds(0))) {
        }
        const int status = child_->status();
        EXPECT_TRUE(ended && WIFEXITED(status) && WEXITSTATUS(status) == expected_exit)
            << "torvane-cli ended with status " << status << "; its standard error:\n"
            << read_text(error_file_).substr(0, 4000);
        ::close(output_);
        child_.reset();
        kill_leaked_games();
    }

    // Ends the process at once, as a crash would (SIGKILL), and reads what it wrote before. A game it
    // started is left running, as such a crash leaves it.
    void kill_hard() {
        if (!child_) return;
        ::kill(child_->pid(), SIGKILL);
        (void)ended_while_reading();
        while (read_some(std::chrono::milliseconds(0))) {
        }
        EXPECT_TRUE(WIFSIGNALED(child_->status()) && WTERMSIG(child_->status()) == SIGKILL) << child_->status();
        ::close(input_);
        ::close(output_);
        child_.reset();
    }

    pid_t pid() const { return child_ ? child_->pid() : -1; }

    Lines replies(std::string_view name) const {
        Lines found;
        for (const auto& line : lines) {
            if (line.value("reply", "") == name) found.push_back(line);
        }
        return found;
    }

    Lines events(std::string_view name) const {
        Lines found;
        for (const auto& line : lines) {
            if (line.value("event", "") == name) found.push_back(line["payload"]);
        }
        return found;
    }

    std::vector<std::string> play_states() const {
        std::vector<std::string> states;
        for (const auto& payload : events("play-state")) states.push_back(payload["state"].get<std::string>());
        return states;
    }

    std::vector<std::string> windows() const {
        std::vector<std::string> found;
        for (const auto& line : lines) {
            if (line.contains("window")) found.push_back(line["window"].get<std::string>());
        }
        return found;
    }

    // Where a line stands in the output; the line count when no line matches.
    std::size_t position(const std::function<bool(const json::Value&)>& match) const {
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (match(lines[i])) return i;
        }
        return lines.size();
    }

    Lines lines;

private:
    std::filesystem::path error_file_;
    // Whether the process ended within the wait, its output read meanwhile so that it never blocks
    // on a full pipe.
    [[nodiscard]] bool ended_while_reading() {
        return eventually(
            [&] {
                read_some(std::chrono::milliseconds(50));
                return child_->ended();
            },
            kCliWait);
    }
    // Waits up to `limit` for output and takes every whole line of it; false once the output ended.
    bool read_some(std::chrono::milliseconds limit) {
        pollfd ready{output_, POLLIN, 0};
        const int polled = ::poll(&ready, 1, static_cast<int>(limit.count()));
        if (polled <= 0) return polled == 0 && limit.count() > 0;
        char buffer[4096];
        const ssize_t got = ::read(output_, buffer, sizeof buffer);
        if (got <= 0) return false;
        pending_.append(buffer, static_cast<std::size_t>(got));
        for (std::size_t end; (end = pending_.find('\n')) != std::string::npos;) {
            auto line = json::parse_strict(pending_.substr(0, end));
            EXPECT_TRUE(line) << pending_.substr(0, end);
            if (line) lines.push_back(*line);
            pending_.erase(0, end + 1);
        }
        return true;
    }

    // A game this launcher started that still runs once the launcher is gone (after a crash, say) is
    // a failure, and is ended so that it does not outlive the test. It is known by its environment,
    // which names this test's own record file.
    void kill_leaked_games() {
        for (const auto& record : events("play-state")) {
            if (!record["processId"].is_number()) continue;
            const pid_t game = record["processId"].get<pid_t>();
            const std::string inherited = read_text("/proc/" + std::to_string(game) + "/environ");
            if (game_marker_.empty() || inherited.find(game_marker_) == std::string::npos) continue;
            ADD_FAILURE() << "the game " << game << " outlived the launcher";
            ::kill(game, SIGKILL);
        }
    }

    std::string game_marker_;
    std::unique_ptr<Child> child_;
    int input_ = -1;
    int output_ = -1;
    std::string pending_;
};

}  // namespace torvane::testing
