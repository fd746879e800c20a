/*
 * Looks up the channel's constant configuration and packs it with the shared assets, the icon, the
 * package information and the grants resolved from it.
 */
#include "shell/app_context.hpp"

namespace torvane::shell {

AppContext build_app_context(ReleaseChannel channel, std::shared_ptr<const AssetProvider> assets,
                             std::span<const std::uint8_t> default_icon) {
    const AppConfig& config = application_config(channel);
    return AppContext{&config, std::move(assets), default_icon, config.package, resolve_grants(config)};
}

}  // namespace torvane::shell
