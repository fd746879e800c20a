#include "platform/folder_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

namespace torvane::platform {

std::expected<FolderLock, std::error_code> FolderLock::try_exclusive(const std::filesystem::path& folder) {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return std::unexpected(std::error_code(errno, std::generic_category()));
    for (;;) {
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return FolderLock(std::move(fd));
        if (errno != EINTR) return std::unexpected(std::error_code(errno, std::generic_category()));
    }
}

}  // namespace torvane::platform
