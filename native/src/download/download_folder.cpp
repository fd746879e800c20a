#include "download/download_folder.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace torvane {

namespace {

// The task's own sentence for a download folder it cannot open.
constexpr std::string_view kFolderNotLocked = "Downloaded file metadata could not be read.";

}  // namespace

std::string download_part_name(std::string_view sha256) { return std::string(sha256) + ".part"; }
std::string download_ready_name(std::string_view sha256) { return std::string(sha256) + ".ready"; }
std::string download_record_name(std::string_view sha256) { return std::string(sha256) + ".json"; }

Result<platform::FolderLock> lock_download_folder(const std::filesystem::path& folder) {
    // The folder may be a link the player made, followed once here; its files are opened through
    // the lock's descriptor without following anything.
    auto lock = platform::FolderLock::try_exclusive(folder, platform::FolderLink::follow);
    if (lock) return std::move(*lock);
    if (platform::is_held_elsewhere(lock.error())) return fail(ErrorKind::operationActive, kOtherLauncherDownloading);
    return fail(ErrorKind::installation, kFolderNotLocked);
}

void remove_installed_downloads(const std::filesystem::path& folder, const std::vector<std::string>& digests,
                                const std::function<void()>& removed) {
    auto lock = lock_download_folder(folder);
    if (!lock) return;
    for (const auto& digest : digests) {
        for (const auto& name : {download_ready_name(digest), download_record_name(digest)}) {
            if (::unlinkat(lock->folder(), name.c_str(), 0) == 0) removed();
        }
    }
}

}  // namespace torvane
