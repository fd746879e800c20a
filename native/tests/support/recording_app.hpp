#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "core/app_handle.hpp"
#include "commands/command_table.hpp"
#include "core/error.hpp"

namespace torvane::testing {

// An application handle that keeps every event and window operation the launcher asks for.
class RecordingApp : public AppHandle {
public:
    bool emit_event(std::string_view event, const json::Value& payload) noexcept override {
        std::lock_guard lock(mutex_);
        events.emplace_back(std::string(event), payload);
        return true;
    }
    void window(WindowOperation operation) noexcept override {
        std::lock_guard lock(mutex_);
        windows.push_back(operation);
    }
    std::vector<std::pair<std::string, json::Value>> events;
    std::vector<WindowOperation> windows;

    // Copies for a test that reads while a task still writes.
    std::vector<std::pair<std::string, json::Value>> snapshot_events() {
        std::lock_guard lock(mutex_);
        return events;
    }
    std::vector<WindowOperation> snapshot_windows() {
        std::lock_guard lock(mutex_);
        return windows;
    }

private:
    std::mutex mutex_;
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
