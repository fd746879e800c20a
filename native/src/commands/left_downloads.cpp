/*
 * Collects the versions whose downloads must stay, meaning that of a download still holding its
 * files and that of an active installation, and removes the other downloads left behind for the
 * install root.
 */
#include "commands/left_downloads.hpp"

#include <string>
#include <vector>

#include "download/download_folder.hpp"
#include "install/file_operations.hpp"
#include "settings/settings.hpp"

namespace torvane {

void remove_downloads_left_behind(const LauncherContext& context, const std::filesystem::path& install_root) {
    auto downloads = settings::downloads_directory(context.config.channel);
    // Without a downloads directory there is nothing to search, and the error is dropped.
    if (!downloads) return;
    std::vector<std::string> kept;
    if (const DownloadSnapshot download = context.stores.downloads->snapshot(); download_holds_its_files(download))
        kept.push_back(download.version);
    if (const InstallSnapshot install = context.stores.installs->snapshot(); install_active(install.state))
        kept.push_back(install.version);
    remove_left_installed_downloads(*downloads, install_root, kept, install_file_operation_done);
}

}  // namespace torvane
