#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "auth/account_service_double.hpp"
#include "commands/context.hpp"
#include "commands/dispatcher.hpp"

namespace torvane::testing {

class NoWindow : public AppHandle {
public:
    bool emit_event(std::string_view, const json::Value&) noexcept override { return true; }
    void window(WindowOperation) noexcept override {}
};

class RecordingLog : public FailureLog {
public:
    void write_failure(std::string_view event, std::string_view code) noexcept override {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::string(event) + " " + std::string(code));
    }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// The configuration of a launcher whose account service is the double: its address, its test CA
// and a one-second limit, so stalls end quickly.
inline BuildConfig config_for(const AccountServiceDouble& service) {
    BuildConfig config;
    config.account_service = service.origin();
    config.test_ca_file = TestCertificates::shared().ca_file;
    config.account_time_limit = std::chrono::milliseconds(1000);
    return config;
}

// A launcher with the real dispatcher and stores, its account commands registered.
class Launcher {
public:
    explicit Launcher(BuildConfig config);
    // Runs one command through the dispatcher and waits for its answer: "ok <reply>",
    // "error <record>" or "refused <text>".
    std::string call(std::string_view command, std::string_view args_json = "{}");
    LauncherContext& context() { return *context_; }
    RecordingLog& log() { return log_; }

private:
    NoWindow window_;
    RecordingLog log_;
    std::unique_ptr<LauncherContext> context_;
};

}  // namespace torvane::testing
