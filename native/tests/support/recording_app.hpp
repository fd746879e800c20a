#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/app_handle.hpp"
#include "commands/command_table.hpp"
#include "core/error.hpp"

namespace torvane::testing {

// An application handle that keeps every event and window operation the launcher asks for. The
// launcher's tasks write from their own threads, so every read copies under the lock, or waits
// under it until what the test looks for has come.
class RecordingApp : public AppHandle {
public:
    using Event = std::pair<std::string, json::Value>;

    bool emit_event(std::string_view event, const json::Value& payload) noexcept override {
        std::lock_guard lock(mutex_);
        events_.emplace_back(std::string(event), payload);
        changed_.notify_all();
        return true;
    }
    void window(WindowOperation operation) noexcept override {
        std::lock_guard lock(mutex_);
        windows_.push_back(operation);
        changed_.notify_all();
    }

    std::vector<Event> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<WindowOperation> windows() {
        std::lock_guard lock(mutex_);
        return windows_;
    }
    void clear_events() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }

    // The events once `holds` is true of them, or as they stand after a generous bound.
    template <typename Predicate>
    std::vector<Event> wait_for_events(Predicate holds, std::chrono::seconds bound = std::chrono::seconds(60)) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, bound, [&] { return holds(std::as_const(events_)); });
        return events_;
    }
    template <typename Predicate>
    std::vector<WindowOperation> wait_for_windows(Predicate holds, std::chrono::seconds bound = std::chrono::seconds(60)) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, bound, [&] { return holds(std::as_const(windows_)); });
        return windows_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Event> events_;
    std::vector<WindowOperation> windows_;
};

// A failure log that keeps its lines in memory.
class RecordingLog : public FailureLog {
public:
    void write_failure(std::string_view event, std::string_view code) noexcept override {
        std::lock_guard lock(mutex_);
        lines.push_back(std::string(event) + " " + std::string(code));
    }
    std::vector<std::string> snapshot() {
        std::lock_guard lock(mutex_);
        return lines;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines;
};

// Collects the answers of calls, which may arrive on other threads.
class Answers {
public:
    Responder responder() {
        return [this](CommandAnswer answer) {
            std::lock_guard lock(mutex_);
            answers_.push_back(std::move(answer));
            arrived_.notify_all();
        };
    }
    std::vector<CommandAnswer> wait_for(std::size_t count) {
        std::unique_lock lock(mutex_);
        arrived_.wait_for(lock, std::chrono::seconds(10), [&] { return answers_.size() >= count; });
        return answers_;
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<CommandAnswer> answers_;
};

}  // namespace torvane::testing
