/*
 * Constructs the launcher context and creates its single asynchronous runtime lazily, on the first
 * request.
 */
#include "commands/context.hpp"

namespace torvane {

// The trust policy is read from this->config, the member, because the config parameter has already
// been moved from by then.
LauncherContext::LauncherContext(BuildConfig config, FailureLog* log, AppHandle& app)
    : config(std::move(config)), log(log), app(app), trust_policy(configured_trust_policy(this->config)) {}

LauncherContext::~LauncherContext() = default;

platform::Runtime& LauncherContext::runtime() {
    // call_once makes concurrent first callers create exactly one runtime.
    std::call_once(runtime_once_, [this] { runtime_ = std::make_unique<platform::Runtime>(); });
    return *runtime_;
}

}  // namespace torvane
