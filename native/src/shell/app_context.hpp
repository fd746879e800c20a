#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "shell/app_config.hpp"
#include "shell/asset_provider.hpp"
#include "shell/permissions.hpp"

namespace torvane::shell {

// What the shell receives to build the application: the configuration, the asset provider shared
// by every request, the default window icon, the package information and the resolved grants.
struct AppContext {
    const AppConfig* config;
    std::shared_ptr<const AssetProvider> assets;
    std::span<const std::uint8_t> default_icon;
    PackageInfo package;
    std::vector<CommandGrant> grants;
};

// Builds the context of the channel's application from constants; it has no failure of its own.
AppContext build_app_context(ReleaseChannel channel, std::shared_ptr<const AssetProvider> assets,
                             std::span<const std::uint8_t> default_icon);

}  // namespace torvane::shell
