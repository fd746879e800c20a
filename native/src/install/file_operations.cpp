#include "install/file_operations.hpp"

#include <sys/stat.h>

#include <atomic>
#include <system_error>
#include <vector>

namespace torvane {

namespace {

std::atomic<InstallFileOperationObserver> observer{nullptr};

}  // namespace

void set_install_file_operation_observer(InstallFileOperationObserver next) { observer.store(next); }

void install_file_operation_done() {
    if (const InstallFileOperationObserver current = observer.load()) current();
}

bool exists_following_links(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

bool remove_install_tree(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::file_status status = fs::symlink_status(folder, error);
    if (status.type() == fs::file_type::not_found) return true;
    if (error) return false;
    // The directory iterator lists a folder before what it holds and does not descend into links.
    std::vector<fs::path> entries{folder};
    if (status.type() == fs::file_type::directory) {
        for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
            entries.push_back(it->path());
    }
    bool removed_all = !error;
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        std::error_code failed;
        if (fs::remove(*it, failed)) install_file_operation_done();
        if (failed) removed_all = false;
    }
    return removed_all;
}

}  // namespace torvane
