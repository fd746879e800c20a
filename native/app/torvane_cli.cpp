// torvane-cli: the launcher's commands without a window, one JSON object per line.
//
// In:  {"command": NAME, "args": {...}}            starts a call (asynchronous ones run concurrently)
//      {"await": "replies"}                        waits until every call so far has answered
//      {"await": EVENT, "states": [...], "timeoutMs": N}
//                                                  waits for the next event of that name whose
//                                                  payload's "state" is listed
// Out: {"reply": NAME, "ok": true, "value": V}     {"reply": NAME, "ok": false, "error": RECORD}
//      {"reply": NAME, "refused": TEXT}            {"event": NAME, "payload": P}
//      {"window": OP}                              {"invalid": TEXT}    {"timeout": EVENT}
// A call whose "args" is not an object is refused; a line that is no call and no wait is invalid,
// and so is a line longer than kMaxLineBytes, which is answered without being kept or echoed.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <streambuf>
#include <string>
#include <vector>

#include "built_config.hpp"
#include "commands/dispatcher.hpp"
#include "startup/startup.hpp"
#include "test_build_hooks.hpp"

namespace torvane {
namespace {

// No request comes near this: the largest, a settings record, is well under a kilobyte.
constexpr std::size_t kMaxLineBytes = 1024 * 1024;

struct SeenEvent {
    std::string name;
    std::string state;
};

class HeadlessDriver : public AppHandle {
public:
    bool emit_event(std::string_view event, const json::Value& payload) noexcept override {
        try {
            json::Value line;
            line["event"] = event;
            line["payload"] = payload;
            write_line(line);
            std::lock_guard lock(mutex_);
            std::string state;
            if (payload.is_object() && payload.contains("state") && payload["state"].is_string())
                state = payload["state"].get<std::string>();
            events_.push_back({std::string(event), std::move(state)});
            changed_.notify_all();
            return true;
        } catch (...) {
            return false;
        }
    }

    void window(WindowOperation operation) noexcept override {
        try {
            json::Value line;
            line["window"] = window_operation_name(operation);
            write_line(line);
        } catch (...) {
        }
    }

    void write_line(const json::Value& line) {
        const std::string text = json::dump_compact(line) + '\n';
        std::lock_guard lock(output_mutex_);
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    }

    void call(LauncherContext& context, const std::string& name, json::Value args) {
        {
            std::lock_guard lock(mutex_);
            ++outstanding_;
        }
        CommandCall call{name, std::move(args), [this, name](CommandAnswer answer) { answered(name, std::move(answer)); }};
        if (!command_dispatch(context, std::move(call)))
            answered(name, CommandAnswer{CommandAnswer::Outcome::refused, {}, unknown_command_text(name)});
    }

    // Answers a call that names a command but cannot be made, as the window refuses it.
    void refuse(const std::string& name, std::string_view text) {
        {
            std::lock_guard lock(mutex_);
            ++outstanding_;
        }
        answered(name, CommandAnswer{CommandAnswer::Outcome::refused, {}, std::string(text)});
    }

    void invalid(std::string_view text) {
        json::Value line;
        line["invalid"] = text;
        write_line(line);
    }

    void await_replies() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return outstanding_ == 0; });
    }

    // Waits for the first matching event after the one the previous event wait took.
    bool await_event(const std::string& name, const std::vector<std::string>& states, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            for (; event_cursor_ < events_.size(); ++event_cursor_) {
                const SeenEvent& seen = events_[event_cursor_];
                if (seen.name != name) continue;
                for (const auto& state : states) {
                    if (seen.state == state) {
                        ++event_cursor_;
                        return true;
                    }
                }
            }
            if (changed_.wait_until(lock, deadline) == std::cv_status::timeout && event_cursor_ == events_.size())
                return false;
        }
    }

private:
    void answered(const std::string& name, CommandAnswer answer) {
        json::Value line;
        line["reply"] = name;
        switch (answer.outcome) {
            case CommandAnswer::Outcome::ok:
                line["ok"] = true;
                line["value"] = std::move(answer.value);
                break;
            case CommandAnswer::Outcome::error:
                line["ok"] = false;
                line["error"] = std::move(answer.value);
                break;
            case CommandAnswer::Outcome::refused:
                line["refused"] = answer.refusal;
                break;
        }
        write_line(line);
        std::lock_guard lock(mutex_);
        --outstanding_;
        changed_.notify_all();
    }

    std::mutex output_mutex_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t outstanding_ = 0;
    std::vector<SeenEvent> events_;
    std::size_t event_cursor_ = 0;
};

void handle_line(HeadlessDriver& driver, LauncherContext& context, const std::string& text) {
    auto invalid = [&] { driver.invalid(text); };
    auto request = json::parse_strict(text);
    if (!request || !request->is_object()) return invalid();

    if (auto name = json::read_text(*request, "command")) {
        json::Value args = json::Value::object();
        if (request->contains("args")) {
            auto given = json::read_object(*request, "args");
            if (!given) return driver.refuse(*name, kMalformedCallText);
            args = **given;
        }
        return driver.call(context, *name, std::move(args));
    }

    auto awaited = json::read_text(*request, "await");
    if (!awaited) return invalid();
    if (*awaited == "replies") return driver.await_replies();

    auto states = json::read_array(*request, "states");
    auto timeout = json::read_unsigned<std::uint32_t>(*request, "timeoutMs");
    if (!states || !timeout) return invalid();
    std::vector<std::string> wanted;
    for (const auto& state : **states) {
        if (!state.is_string()) return invalid();
        wanted.push_back(state.get<std::string>());
    }
    if (!driver.await_event(*awaited, wanted, std::chrono::milliseconds(*timeout))) {
        json::Value line;
        line["timeout"] = *awaited;
        driver.write_line(line);
    }
}

enum class LineRead { line, too_long, end };

// Reads the next line of input without its line end, keeping at most `limit` bytes of it: the rest
// of a longer line is read and dropped, so no line costs more memory than the limit.
LineRead read_line(std::streambuf& input, std::string& line, std::size_t limit) {
    line.clear();
    bool any = false;
    bool too_long = false;
    for (int c; (c = input.sbumpc()) != std::char_traits<char>::eof();) {
        any = true;
        if (c == '\n') break;
        if (line.size() < limit) line.push_back(static_cast<char>(c));
        else too_long = true;
    }
    if (!any) return LineRead::end;
    return too_long ? LineRead::too_long : LineRead::line;
}

}  // namespace
}  // namespace torvane

int main() {
    using namespace torvane;
    // Unsynchronised, standard input is read through its own buffer, not a byte at a time.
    std::ios::sync_with_stdio(false);
    install_test_build_hooks();
    static HeadlessDriver driver;
    auto run = start_launcher(built_config(), driver);

    const std::string too_long = "The line is longer than " + std::to_string(kMaxLineBytes) + " bytes.";
    std::string text;
    for (LineRead read; (read = read_line(*std::cin.rdbuf(), text, kMaxLineBytes)) != LineRead::end;) {
        if (read == LineRead::too_long) {
            driver.invalid(too_long);
            continue;
        }
        if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
        handle_line(driver, *run.context, text);
    }
    driver.await_replies();
    std::fflush(stdout);
    // Running tasks end with the process, as they do when the launcher's window closes.
    ::_exit(0);
}
