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

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <optional>
#include <streambuf>
#include <string>
#include <vector>

#include "built_config.hpp"
#include "commands/dispatcher.hpp"
#include "core/json_reader.hpp"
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

    void call(LauncherContext& context, const std::string& name, CommandArgs args) {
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

    // Waits for the first event of that name whose state `wanted` accepts, after the one the
    // previous event wait took.
    template <class Wanted>
    bool await_event(const std::string& name, Wanted wanted, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            for (; event_cursor_ < events_.size(); ++event_cursor_) {
                const SeenEvent& seen = events_[event_cursor_];
                if (seen.name == name && wanted(seen.state)) {
                    ++event_cursor_;
                    return true;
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

// A line read in one pass without a tree: where the value of each key it may have stands in the
// line (empty when the key is not there). Other keys are checked and passed over; a value is read
// again only when the line turns out to need it, so a line costs its own text and, for a call, the
// text of its arguments, from which the command reads the members it takes.
struct Request {
    std::string_view command;
    std::string_view args;
    std::string_view awaited;
    std::string_view states;
    std::string_view timeout;
};

std::optional<Request> read_request(std::string_view text) {
    static constexpr std::array<std::string_view Request::*, 5> kMembers{
        &Request::command, &Request::args, &Request::awaited, &Request::states, &Request::timeout};
    static constexpr std::array<std::string_view, 5> kKeys{"command", "args", "await", "states", "timeoutMs"};
    Request request;
    json::StrictReader reader(text);
    std::uint64_t found = 0;
    const bool read = reader.read_members(
        kKeys.size(), [](std::size_t i) { return kKeys[i]; },
        [&](std::size_t i) { return reader.read_value_text(request.*kMembers[i]); },
        [&](std::string_view) { return reader.skip_value(); }, found);
    if (!read || !reader.at_end()) return std::nullopt;
    return request;
}

// The value of one key of a read line, when it is there and of the type of `out`.
template <class T>
bool value_of(std::string_view value, T& out) {
    json::StrictReader reader(value);
    return !value.empty() && reader.read_value(out);
}

// Whether `states` (the text of an array) lists only texts, and with `wanted` given, lists it.
bool states_list(std::string_view states, std::optional<std::string_view> wanted) {
    json::StrictReader reader(states);
    std::string state;
    bool listed = false;
    const bool texts = reader.peek() == '[' && reader.read_array([&] {
        if (!reader.read_value(state)) return false;
        listed = listed || (wanted && state == *wanted);
        return true;
    });
    return texts && (!wanted || listed);
}

void handle_line(HeadlessDriver& driver, LauncherContext& context, const std::string& text) {
    auto invalid = [&] { driver.invalid(text); };
    auto request = read_request(text);
    if (!request) return invalid();

    if (std::string name; value_of(request->command, name)) {
        if (request->args.empty()) return driver.call(context, name, CommandArgs());
        if (request->args.front() != '{') return driver.refuse(name, kMalformedCallText);
        return driver.call(context, name, CommandArgs(request->args));
    }

    std::string awaited;
    if (!value_of(request->awaited, awaited)) return invalid();
    if (awaited == "replies") return driver.await_replies();

    std::uint32_t timeout = 0;
    if (request->states.empty() || !states_list(request->states, std::nullopt) ||
        !value_of(request->timeout, timeout)) {
        return invalid();
    }
    const auto wanted = [&](std::string_view state) { return states_list(request->states, state); };
    if (!driver.await_event(awaited, wanted, std::chrono::milliseconds(timeout))) {
        json::Value line;
        line["timeout"] = awaited;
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
