#pragma once

#include <memory>
#include <mutex>

#include "auth/auth_stores.hpp"
#include "commands/command_table.hpp"
#include "core/app_handle.hpp"
#include "core/build_config.hpp"
#include "core/error.hpp"
#include "core/operation_gate.hpp"
#include "download/download_store.hpp"
#include "install/install_store.hpp"
#include "planning/trust_source.hpp"
#include "platform/runtime.hpp"
#include "play/play_store.hpp"

namespace torvane {

// The five shared stores, created once in this order and kept for the whole process. Tasks hold
// their own references, so a store outlives any task that uses it.
struct SharedStores {
    std::shared_ptr<AuthStore> auth = std::make_shared<AuthStore>();
    std::shared_ptr<RecoveryStore> recovery = std::make_shared<RecoveryStore>();
    std::shared_ptr<DownloadStore> downloads = std::make_shared<DownloadStore>();
    std::shared_ptr<InstallStore> installs = std::make_shared<InstallStore>();
    std::shared_ptr<PlayStore> plays = std::make_shared<PlayStore>();
};

// Everything a command receives besides its JSON arguments: the build's configuration, the
// diagnostic log (null when logging is off for the run), the application handle, the stores and
// the registered commands. The asynchronous runtime is created when the first task needs it.
struct LauncherContext {
    LauncherContext(BuildConfig config, FailureLog* log, AppHandle& app);
    ~LauncherContext();

    BuildConfig config;
    FailureLog* log;
    AppHandle& app;
    SharedStores stores;
    // Where `start_download`, `apply_update` and `start_game` check the other operations and claim
    // their own record.
    OperationGate operation_gate;
    CommandTable commands;
    // The trust policy every release fetch checks against: the channel's built-in one, except in
    // tests that sign their own releases.
    TrustPolicySource trust_policy;

    platform::Runtime& runtime();

private:
    std::once_flag runtime_once_;
    std::unique_ptr<platform::Runtime> runtime_;
};

}  // namespace torvane
