#pragma once

#include <filesystem>

#include "commands/context.hpp"

namespace torvane {

// Removes, in every version's download folder, the downloads of versions active in `install_root`
// whose installation left them (a stop between its activation and its removal), except those of the
// version the latest download operation still needs and of a running installation. Blocking.
void remove_downloads_left_behind(const LauncherContext& context, const std::filesystem::path& install_root);

}  // namespace torvane
